/*
 * Runs the startup picker with substitute hooks and updates and checks its results, motion and
 * drawn pixels. Picker::run() returns once a choice has closed the window, so the tests press and
 * look inside the onShown hook, close the picker there and check the result afterwards. Looks are
 * judged by colours sampled from a button, text sizes by turning an area of the picture into a
 * mask of ink and comparing its first stem with a letter drawn here through Pango.
 */
#include "platform/ui/StartupPickerWindow.h"

#include "platform/desktop/ApplicationIcon.h"
#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

namespace {

using Picker = StartupPickerWindow;

// Holds the picker's handler so a test can announce an update itself, and fails an install before
// install() returns: progress comes first, so the failure is the text left standing.
class FakeUpdates : public Picker::Updates {
 public:
  // Stays false in these tests, so the pill is absent at first and appears through the handler
  // alone.
  bool known = false;
  std::function<void()> onAvailable;
  int installs = 0;
  bool available() const override { return known; }
  void setOnAvailable(std::function<void()> handler) override { onAvailable = std::move(handler); }
  void install(std::function<void(const std::string&)> progress,
               std::function<void(const std::string&)> failed) override {
    ++installs;
    progress("Downloading");
    failed("The update could not be verified.");
  }
};

// Row i has the path "/s/i.tambrelix"; odd rows are titled "Ham i" and even ones "Show". Three
// rows give Show, Ham 1, Show, and twelve give six titles with "Ham".
Picker::Content content(size_t rowCount) {
  Picker::Content c;
  for (size_t i = 0; i < rowCount; ++i) {
    c.rows.push_back(
        {"/s/" + std::to_string(i) + ".tambrelix", i % 2 ? "Ham " + std::to_string(i) : "Show", "Yesterday"});
  }
  // The filter field comes with 11 rows or more: the list of 3 has none, the list of 12 has one.
  c.showFilter = rowCount >= 11;
  c.listHeight = 216;
  c.buildText = "DEVELOPMENT BUILD";
  c.recentCollapsed = false;
  c.headerFolded = "\u25B8  RECENT SESSIONS";
  c.headerUnfolded = "\u25BE  RECENT SESSIONS";
  return c;
}

}  // namespace

TEST(StartupPickerWindow, ListsRecentSessionsAndClosesOnEachChoice) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  using Kind = Picker::Result::Kind;
  struct Case {
    const char* name;
    std::function<void(Picker&)> act;
    // What the file chooser hook hands back; nullopt stands for a cancelled choice.
    std::optional<std::string> chosenFile;
    Kind kind;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"new", [](Picker& p) { p.press(Picker::Button::newSession); }, std::nullopt, Kind::newSession, ""},
      {"default", [](Picker& p) { p.press(Picker::Button::defaultSession); }, std::nullopt, Kind::defaultSession, ""},
      {"open", [](Picker& p) { p.press(Picker::Button::openSession); }, "/x/Chosen.tambrelix", Kind::recent,
       "/x/Chosen.tambrelix"},
      {"open cancelled, then quit",
       [](Picker& p) {
         // The cancelled choice must leave the picker open, otherwise the quit that follows could
         // not decide the result.
         p.press(Picker::Button::openSession);
         p.press(Picker::Button::quit);
       },
       std::nullopt, Kind::quit, ""},
      {"recent row", [](Picker& p) { p.pickRow(2); }, std::nullopt, Kind::recent, "/s/2.tambrelix"},
      {"the application quits", [](Picker&) { EXPECT_TRUE(Picker::closeAsQuit()); }, std::nullopt, Kind::quit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = content(3);
    Picker::Hooks hooks;
    hooks.chooseSessionFile = [&] { return c.chosenFile; };
    std::vector<std::string> titles;
    hooks.onShown = [&](Picker& picker) {
      // Read before the action, which closes the picker.
      titles = picker.shownRowTitles();
      c.act(picker);
    };
    auto result = Picker::run(shown, hooks);
    ASSERT_TRUE(result);
    EXPECT_EQ(titles, (std::vector<std::string>{"Show", "Ham 1", "Show"}));
    EXPECT_EQ(result->kind, c.kind);
    EXPECT_EQ(result->path, c.path);
  }
  EXPECT_FALSE(Picker::closeAsQuit()) << "no picker is open";
}

TEST(StartupPickerWindow, FoldsFiltersAndOffersAnUpdateFoundWhileOpen) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto shown = content(12);
  // Starting folded makes the first header press unfold and the second fold, which is the {false,
  // true} expected in foldChanges.
  shown.recentCollapsed = true;
  FakeUpdates updates;
  Picker::Hooks hooks;
  hooks.updates = &updates;
  hooks.confirmInstall = [](Picker&) { return true; };
  // Gives one flag per row in the order of the rows; the match is case-sensitive.
  hooks.filter = [&](const std::string& text) {
    std::vector<bool> flags;
    for (const auto& row : shown.rows) flags.push_back(row.title.find(text) != std::string::npos);
    return flags;
  };
  std::vector<bool> foldChanges;
  hooks.onRecentCollapsedChange = [&](bool folded) { foldChanges.push_back(folded); };
  hooks.onShown = [&](Picker& picker) {
    EXPECT_FALSE(picker.recentListShown());
    picker.press(Picker::Button::recentHeader);
    EXPECT_TRUE(picker.recentListShown());
    picker.setFilterText("Ham");
    EXPECT_EQ(picker.shownRowTitles().size(), 6u);
    EXPECT_FALSE(picker.updatePillShown());
    // An empty function here would mean the picker never registered for updates; calling it would
    // throw.
    ASSERT_TRUE(updates.onAvailable);
    updates.onAvailable();
    EXPECT_TRUE(picker.updatePillShown());
    picker.press(Picker::Button::updatePill);
    EXPECT_EQ(picker.statusText(), "The update could not be verified.");
    picker.press(Picker::Button::recentHeader);
    picker.press(Picker::Button::newSession);
  };
  auto result = Picker::run(shown, hooks);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, Picker::Result::Kind::newSession);
  EXPECT_EQ(foldChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(updates.installs, 1);
  EXPECT_FALSE(updates.onAvailable) << "a closed picker leaves no handler behind";
}

TEST(StartupPickerWindow, EntersGrowingAndFadingInAndLeavesFadingOut) {
  // A scale or opacity of -1 marks a value the table leaves unchecked at that moment.
  struct Case {
    double seconds, scale, opacity, exit;
  };
  // The opacity reaches 1 at 0.32 s and the scale at 0.38 s, while the exit is over at 0.16 s; the
  // row at 1 s checks that the values hold after their end.
  const Case cases[] = {{0, 0.965, 0, 1}, {0.16, -1, -1, 0}, {0.32, -1, 1, 0}, {0.38, 1, 1, 0}, {1, 1, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    if (c.scale >= 0) {
      EXPECT_NEAR(Picker::entranceScale(c.seconds), c.scale, 1e-9);
    }
    if (c.opacity >= 0) {
      EXPECT_NEAR(Picker::entranceOpacity(c.seconds), c.opacity, 1e-9);
    }
    EXPECT_NEAR(Picker::exitOpacity(c.seconds), c.exit, 1e-9);
  }
  // Easing out: most of the way there by half the time, and never back.
  EXPECT_GT(Picker::entranceOpacity(0.16), 0.6);
  // Half of 0.38 s is 0.19 s. The scale has 0.035 to grow from 0.965 to 1, so 60 % of the way is
  // 0.986.
  EXPECT_GT(Picker::entranceScale(0.19), 0.965 + 0.6 * 0.035);
  EXPECT_NEAR(Picker::exitOpacity(0.08), 0.5, 1e-9);
  // The steps run past 0.32 s, so the flat part after the entrance is compared too.
  for (double t = 0; t < 0.4; t += 0.01) EXPECT_LE(Picker::entranceOpacity(t), Picker::entranceOpacity(t + 0.01));
}

// The window is still fading in when it first shows: on a loaded machine the first look may come
// after the whole entrance, so this runs as a timing entry.
TEST(StartupPickerWindowTiming, IsStillFadingInWhenFirstShown) {
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  std::vector<double> opacities;
  Picker::Hooks hooks;
  hooks.onShown = [&](Picker& picker) {
    opacities.push_back(picker.windowOpacity());
    // Longer than the 0.38 s entrance, so the second look must find the window fully opaque.
    MainQueue::runFor(0.5);
    opacities.push_back(picker.windowOpacity());
    picker.press(Picker::Button::newSession);
  };
  ASSERT_TRUE(Picker::run(content(1), hooks));
  ASSERT_EQ(opacities.size(), 2u);
  EXPECT_LT(opacities[0], 0.9);
  EXPECT_DOUBLE_EQ(opacities[1], 1);
}

namespace {

// An install that goes on while the test looks: the pill stays disabled.
class StalledUpdates : public Picker::Updates {
 public:
  bool available() const override { return true; }
  // The handler can be dropped because available() is true from the start.
  void setOnAvailable(std::function<void()>) override {}
  // Calls neither progress nor failed, so the picker never hears that the install ended.
  void install(std::function<void(const std::string&)>, std::function<void(const std::string&)>) override {}
};

// The plain mean of the three channels, on the same 0 to 255 scale as the tint below.
double brightness(const std::array<int, 3>& c) { return (c[0] + c[1] + c[2]) / 3.0; }

// How far the control's most marked point stands from the backdrop, on a coarse grid.
double contrast(const Picker& picker, Picker::Button button, double backdrop) {
  auto [width, height] = picker.size(button);
  // Takes the distance in either direction, so light text on dark and dark text on light measure
  // alike. Points without a colour are passed over, and a control with none gives 0.
  double most = 0;
  for (int y = 1; y < height; y += 2)
    for (int x = 1; x < width; x += 2)
      if (auto c = picker.colourAt(button, x, y)) most = std::max(most, std::abs(brightness(*c) - backdrop));
  return most;
}

}  // namespace

// The pills rest, come up under the pointer and more while pressed, at the alphas of their
// theme over the backdrop; a disabled pill stays at rest. The borderless QUIT brightens too.
// Set TAMBRELIX_SNAPSHOT_DIR to keep the pictures for a look by eye.
TEST(StartupPickerWindow, ControlsTakeTheirRestHoverPressedAndDisabledLooks) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ApplicationIcon::use(TAMBRELIX_SOURCE_SHARE_DIR "/icons");
  TempFolder scratch;
  const char* kept = std::getenv("TAMBRELIX_SNAPSHOT_DIR");
  // An unset or empty variable falls back to the scratch folder, which is declared outside the
  // loop so that the pictures still exist when their sizes are read after run().
  const std::string folder = kept && *kept ? kept : scratch.path();
  struct Case {
    const char* theme;
    bool light;
    double tint;  // what the pill's alpha lays over the backdrop
    double base, hover;
  };
  // The tint is white on the dark theme and black on the light one. Over a dark backdrop of 20 the
  // resting pill is 20 * 0.88 + 255 * 0.12 = 48.2; over a light one of 240 it is 240 * 0.93 =
  // 223.2.
  for (const Case& c : {Case{"dark", false, 255, 0.12, 0.19}, Case{"light", true, 0, 0.07, 0.12}}) {
    SCOPED_TRACE(c.theme);
    auto shown = content(3);
    shown.light = c.light;
    shown.showHint = true;
    shown.hintText = "Your home view \u2014 starts empty, saves automatically";
    StalledUpdates updates;
    Picker::Hooks hooks;
    hooks.updates = &updates;
    hooks.confirmInstall = [](Picker&) { return true; };
    hooks.onShown = [&](Picker& picker) {
      MainQueue::runFor(0.5);  // the entrance is over
      EXPECT_EQ(picker.iconSize(), (std::array<int, 2>{42, 42}));
      EXPECT_EQ(picker.size(Picker::Button::newSession), (std::array<int, 2>{320, 30}));
      // A negative x lies left of the button, so this samples the window beside it, half-way down
      // its 30 pixels.
      auto backdrop = picker.colourAt(Picker::Button::newSession, -12, 15);
      ASSERT_TRUE(backdrop);
      auto expected = [&](double alpha) { return brightness(*backdrop) * (1 - alpha) + c.tint * alpha; };
      auto fill = [&] { return brightness(*picker.colourAt(Picker::Button::newSession, 24, 15)); };
      EXPECT_NEAR(fill(), expected(c.base), 3);
      EXPECT_TRUE(picker.writeSnapshot(folder + "/picker-" + c.theme + "-rest.png"));
      // Measured before the pointer look is set, since the check below compares QUIT with its own
      // resting state and not with a fixed colour.
      const double quitAtRest = contrast(picker, Picker::Button::quit, brightness(*backdrop));

      picker.setLook(Picker::Button::newSession, Picker::Look::hovered);
      picker.setLook(Picker::Button::quit, Picker::Look::hovered);
      // The change of look needs time to finish; sampled at once, the fill would still be near its
      // resting value.
      MainQueue::runFor(0.4);
      EXPECT_NEAR(fill(), expected(c.hover), 3);
      EXPECT_GT(contrast(picker, Picker::Button::quit, brightness(*backdrop)), quitAtRest + 5)
          << "QUIT comes up from 0.82";
      EXPECT_TRUE(picker.writeSnapshot(folder + "/picker-" + c.theme + "-hovered.png"));
      picker.setLook(Picker::Button::newSession, Picker::Look::pressed);
      MainQueue::runFor(0.1);
      // Pressing adds 0.08 to the hover alpha: 0.27 on the dark theme and 0.20 on the light one.
      EXPECT_NEAR(fill(), expected(c.hover + 0.08), 3);
      picker.setLook(Picker::Button::newSession, Picker::Look::rest);
      MainQueue::runFor(0.4);
      EXPECT_NEAR(fill(), expected(c.base), 3);

      // During an install the pill is disabled and the pointer leaves it as it was.
      picker.press(Picker::Button::updatePill);
      // The confirm hook agrees and the stalled install never ends, so the pill stays disabled for
      // the samples that follow.
      MainQueue::runFor(0.2);
      auto pillAtRest = picker.colourAt(Picker::Button::updatePill, 24, 15);
      picker.setLook(Picker::Button::updatePill, Picker::Look::hovered);
      MainQueue::runFor(0.4);
      // Compared exactly, without the tolerance used for the fills: a disabled pill must not
      // change at all.
      EXPECT_EQ(picker.colourAt(Picker::Button::updatePill, 24, 15), pillAtRest);
      picker.press(Picker::Button::newSession);
    };
    ASSERT_TRUE(Picker::run(shown, hooks));
    // A file that was not written counts as 0 bytes and fails here.
    for (const char* look : {"rest", "hovered"})
      EXPECT_GT(FileIO::size(folder + "/picker-" + c.theme + "-" + look + ".png").value_or(0), 1000);
  }
}

namespace {

// The pixels of an area that carry text: those standing at least half as far from the area's
// backdrop (its pixel at the left edge, half-way down) as its most marked pixel, rows from the top.
std::vector<std::vector<bool>> inkIn(const Picker::Picture& picture, const Picker::Area& area) {
  const double backdrop = brightness(picture.at(area.x, area.y + area.height / 2));
  double most = 0;
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x)
      most = std::max(most, std::abs(brightness(picture.at(x, y)) - backdrop));
  // With a backdrop of 20 and a strongest pixel of 220, most is 200 and a pixel counts from a
  // distance of 100, so from 120 up. In a blank area most is 0, and the check for that keeps the
  // whole area from counting as ink.
  std::vector<std::vector<bool>> ink;
  for (int y = area.y; y < area.y + area.height; ++y) {
    ink.emplace_back();
    for (int x = area.x; x < area.x + area.width; ++x)
      ink.back().push_back(most > 0 && std::abs(brightness(picture.at(x, y)) - backdrop) >= most / 2);
  }
  return ink;
}

// How tall the first upright stroke from the left is: the stem of a capital N stands as high as
// the font's capitals.
int firstStemHeight(const std::vector<std::vector<bool>>& ink) {
  // Stands for "no ink found". Each row is searched only left of the best column so far: ink first
  // at 5 and in a later row at 3 leaves 3.
  size_t column = SIZE_MAX;
  for (const auto& row : ink)
    for (size_t x = 0; x < row.size() && x < column; ++x)
      if (row[x]) column = x;
  int height = 0;
  // Counts the marked pixels of that column. Without ink the column lies beyond the row's end and
  // the height is 0.
  for (const auto& row : ink) height += column < row.size() && row[column] ? 1 : 0;
  return height;
}

// Lines of text: runs of rows with ink, parted by rows without.
int inkLines(const std::vector<std::vector<bool>>& ink) {
  int lines = 0;
  // A line is counted where it begins, so one that reaches the last row needs no closing. Rows of
  // blank, ink, ink, blank, ink give 2.
  bool inLine = false;
  for (const auto& row : ink) {
    const bool marked = std::find(row.begin(), row.end(), true) != row.end();
    if (marked && !inLine) ++lines;
    inLine = marked;
  }
  return lines;
}

// The cap height of the desktop's font at a size in pixels, measured as on the picker.
int capHeightAt(double pixels) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  gchar* fontName = nullptr;
  // GTK hands out a copy of the name, freed below once the description has been made from it; it
  // may be null, hence the fallback to Sans.
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &fontName, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(fontName ? fontName : "Sans");
  g_free(fontName);
  // An absolute size is in device units, not points, so the screen's resolution does not enter: 13
  // pixels become 13 * 1024 Pango units.
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "N", -1);
  // The margin keeps the letter off the left edge, where inkIn() takes its backdrop pixel.
  cairo_move_to(cr, 8, 8);
  pango_cairo_show_layout(cr, layout);
  // Pending drawing has to reach the memory before its bytes are read directly.
  cairo_surface_flush(surface);
  Picker::Picture drawn;
  drawn.width = drawn.height = 64;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Rows are a stride apart, which may exceed 64 * 4 bytes. A pixel is a native 32-bit word,
      // so on a little-endian machine its bytes are blue, green, red and are turned round for the
      // picture.
      const unsigned char* pixel = data + y * cairo_image_surface_get_stride(surface) + x * 4;
      drawn.pixels.push_back({pixel[2], pixel[1], pixel[0]});
    }
  g_object_unref(layout);
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return firstStemHeight(inkIn(drawn, {0, 0, 64, 64}));
}

}  // namespace

// Texts are sized in pixels like the controls around them: the pills' 13 and the hint's 10.5 keep
// their proportion to the 320-pixel column, so the hint keeps to one line. The window takes its
// size before it shows, so it is centred at that size, whatever the list holds.
TEST(StartupPickerWindow, DrawsTextsAtTheirPixelSizesAndShowsCentred) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ApplicationIcon::use(TAMBRELIX_SOURCE_SHARE_DIR "/icons");
  const char* kept = std::getenv("TAMBRELIX_SNAPSHOT_DIR");
  const int capHeight = capHeightAt(13);
  // Tests the measure before relying on it: 13 points at 96 dpi are 17.3 pixels, and the two cap
  // heights must differ by more than the 1 pixel allowed below.
  ASSERT_GT(capHeight, 6);
  ASSERT_LT(capHeight, capHeightAt(13 * 4.0 / 3) - 1) << "the measure tells 13 pixels from 13 points";
  struct Case {
    const char* name;
    size_t rows;
    bool folded;
    bool light;
  };
  for (const Case& c : {Case{"none", 0, true, false}, Case{"three", 3, true, true}, Case{"twelve", 12, false, false}}) {
    SCOPED_TRACE(c.name);
    auto shown = content(c.rows);
    shown.recentCollapsed = c.folded;
    // Room for at most 8 rows of 26 pixels plus 8: no rows give 8, three give 86 and twelve stop
    // at 216.
    shown.listHeight = int(std::min<size_t>(c.rows, 8) * 26 + 8);
    shown.light = c.light;
    shown.showHint = true;
    shown.hintText = "Your home view \u2014 starts empty, saves automatically";
    Picker::Hooks hooks;
    hooks.onShown = [&](Picker& picker) {
      // Waits for the opacity itself and not for a fixed time, so a slow machine merely takes
      // longer, up to 5 s.
      ASSERT_TRUE(MainQueue::runUntil([&] { return picker.windowOpacity() == 1; }, 5));
      const auto picture = picker.picture();
      EXPECT_NEAR(firstStemHeight(inkIn(picture, picker.area(Picker::Text::newSessionTitle))), capHeight, 1)
          << "\"New Session\" is drawn 13 pixels high";
      EXPECT_EQ(inkLines(inkIn(picture, picker.area(Picker::Text::hint))), 1);

      const auto frame = picker.frame(), screen = picker.workArea();
      EXPECT_EQ(frame.width, 376);
      // Centred in the work area, whose own origin counts: 1920 pixels wide from 0 puts the
      // 376-pixel window at 772, give or take 2.
      EXPECT_NEAR(frame.x, screen.x + (screen.width - frame.width) / 2.0, 2);
      EXPECT_NEAR(frame.y, screen.y + (screen.height - frame.height) / 2.0, 2);
      if (kept && *kept) picker.writeSnapshot(std::string(kept) + "/picker-" + c.name + ".png");
      picker.press(Picker::Button::newSession);
    };
    ASSERT_TRUE(Picker::run(shown, hooks));
  }
}
