// Drags out of the real web view and the file clipboard, on a virtual display whose pointer the
// test drives through the XTest extension.
#include "platform/queues/MainQueue.h"
#include "platform/web/FileClipboard.h"
#include "platform/web/FileDragSource.h"
#include "platform/web/WebViewHost.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

// Resolves symbolic links, so an expectation built from a link's path equals its target's. A path
// that does not exist gives an empty string.
std::string realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// The path must name an existing file: g_filename_to_uri needs an absolute path and answers null
// for the empty string realPathOf gives otherwise. The returned string belongs to the caller, so
// it is copied and freed.
std::string uriOf(const std::string& path) {
  gchar* uri = g_filename_to_uri(realPathOf(path).c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

// Puts the web view and a second GTK window side by side and plays a user's hand by faking pointer
// events at the X server. A test presses over the view, calls beginDrag, then moves and releases;
// what the second window got lands in `received`, what the view reported in `events`.
class FileDragOut : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(WebViewHost::initializeToolkit()); }

  void SetUp() override {
    display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    WebViewHost::Options options;
    options.pageFile = folder.write("page.html", "<!doctype html><html><body></body></html>");
    options.allowNavigation = [](const std::optional<std::string>&) { return true; };
    options.width = 200;
    options.height = 150;
    // Keeps each event the host emits, in order, so a test can look up a drop that came back to
    // the page.
    options.emitEvent = [this](const std::string& name, const nlohmann::json& payload) {
      events.push_back({{"name", name}, {"payload", payload}});
    };
    host = std::make_shared<WebViewHost>(options);
    host->loadPage();
    // The frame is read only once the window is shown, because the pointer positions below are
    // computed from it.
    ASSERT_TRUE(MainQueue::runUntil([&] { return host->isWindowShown() && host->isUIAlive(); }, 20));
    auto frame = host->windowState().value().frame;
    // Half of the 200 by 150 size asked for above, in root window coordinates.
    viewCentre = {int(frame.x + 100), int(frame.y + 75)};

    // A file manager stand-in beside the view that takes URI lists.
    target = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(target), 150, 150);
    gtk_window_move(GTK_WINDOW(target), int(frame.x + frame.width + 40), int(frame.y));
    // With GTK_DEST_DEFAULT_ALL GTK itself answers the motion, accepts the drop and finishes the
    // drag, so the two handlers below only record what happened. The target list starts null and
    // is filled by the next call.
    gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(target);
    g_signal_connect(target, "drag-data-received", G_CALLBACK(onReceived), this);
    g_signal_connect(target, "drag-motion", G_CALLBACK(onMotion), &overTarget);
    gtk_widget_show_all(target);
    ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(target); }, 10));
    settle();
    gint tx = 0, ty = 0;
    // Asked of the mapped window rather than taken from gtk_window_move, since a window manager
    // may place it elsewhere. Half of its 150 by 150 size is then added.
    gdk_window_get_origin(gtk_widget_get_window(target), &tx, &ty);
    targetCentre = {tx + 75, ty + 75};
  }

  // Runs even when an ASSERT ended SetUp early, hence the null checks here, in setButton and in
  // settle. The button goes up first: its state lives in the X server and would otherwise carry
  // over into the next test.
  void TearDown() override {
    setButton(false);
    if (target) gtk_widget_destroy(target);
    settle();
  }

  static void onReceived(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* selection, guint, guint,
                         gpointer data) {
    auto* self = static_cast<FileDragOut*>(data);
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** uri = uris; *uri; ++uri) self->received.emplace_back(*uri);
      g_strfreev(uris);
    }
    // Set even when no URIs came, so dropOnTarget stops waiting and the test fails on the empty
    // `received` instead.
    self->dropped = true;
  }

  static gboolean onMotion(GtkWidget*, GdkDragContext*, int, int, guint, gpointer seen) {
    *static_cast<bool*>(seen) = true;
    // FALSE leaves the answer to GTK's default motion handling, which the destination was set up
    // with.
    return FALSE;
  }

  // The pointer as the X server has it: where it is and whether its first button is down.
  struct Pointer {
    int x = 0, y = 0;
    bool held = false;
  };
  static Pointer pointer() {
    GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    Pointer p;
    GdkModifierType mask{};
    // Measured against the root window, the same coordinates movePointer hands to XTest, so the
    // two can be compared directly.
    gdk_window_get_device_position(gdk_get_default_root_window(), device, &p.x, &p.y, &mask);
    p.held = (mask & GDK_BUTTON1_MASK) != 0;
    return p;
  }
  // Lets the toolkit handle what has arrived so far: the events of the pointer and the drag's
  // messages between the windows.
  void settle() {
    // XSync returns once the server has processed every request sent; False keeps the events that
    // arrived in the queue for GTK to handle. The loop then runs until nothing is pending, for at
    // most 2 seconds.
    if (display) XSync(display, False);
    MainQueue::runUntil([] { return !g_main_context_pending(nullptr); }, 2);
  }

  void movePointer(std::pair<int, int> to) {
    // Screen -1 means the one the pointer is on, and CurrentTime, being 0, stands in the delay
    // argument for no delay.
    XTestFakeMotionEvent(display, -1, to.first, to.second, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(MainQueue::runUntil(
        [&] {
          const Pointer p = pointer();
          return p.x == to.first && p.y == to.second;
        },
        5));
    settle();
  }
  void setButton(bool down) {
    if (!display) return;
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(MainQueue::runUntil([&] { return pointer().held == down; }, 5));
    settle();
  }
  void pressOverView() {
    movePointer(viewCentre);
    setButton(true);
    // The server knowing of the press is not enough: beginDrag answers buttonReleased unless the
    // button counts as held for this host, so wait for that too.
    ASSERT_TRUE(MainQueue::runUntil([&] { return FileDragSource::isPrimaryButtonHeld(*host); }, 5));
  }
  // Drags the pointer over to the stand-in and lets go once the stand-in has seen the drag.
  void dropOnTarget() {
    // Ten small moves let the drag pass through the space between the windows as a hand would.
    // Multiplying before dividing makes the last step land exactly: over a distance of 253, step 1
    // moves 25 and step 10 the full 253, where dividing first would stop at 250.
    for (int step = 1; step <= 10; ++step)
      movePointer({viewCentre.first + (targetCentre.first - viewCentre.first) * step / 10,
                   viewCentre.second + (targetCentre.second - viewCentre.second) * step / 10});
    // Releasing before the window has seen the drag would end it without a drop there, so this
    // wait must come before setButton(false).
    EXPECT_TRUE(MainQueue::runUntil([&] { return overTarget; }, 5)) << "the drag never reached the stand-in";
    setButton(false);
    // The result is not checked here; callers judge by `dropped` or `received`.
    MainQueue::runUntil([&] { return dropped; }, 5);
  }

  TempFolder folder;
  // Borrowed from GDK, which owns the connection; never closed here.
  Display* display = nullptr;
  std::shared_ptr<WebViewHost> host;
  GtkWidget* target = nullptr;
  std::pair<int, int> viewCentre, targetCentre;
  std::vector<std::string> received;
  std::vector<nlohmann::json> events;
  bool dropped = false;
  bool overTarget = false;  // the stand-in has seen the drag move over it
};

TEST_F(FileDragOut, AHeldButtonDragsTheFileIntoAnotherApplication) {
  std::string file = folder.write("Kick 01.wav", "RIFF");
  pressOverView();
  EXPECT_EQ(FileDragSource::beginDrag(file, *host, FileDragSource::Kind::exportCard), FileDragSource::Outcome::started);
  EXPECT_EQ(host->ownDragPaths, std::vector<std::string>{realPathOf(file)});
  EXPECT_EQ(host->ownDragKind, FileDragSource::Kind::exportCard);
  dropOnTarget();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(received, std::vector<std::string>{uriOf(file)});
}

TEST_F(FileDragOut, AnExportCardDroppedBackOnThePageIsRecognisedAsTheViewsOwn) {
  std::string file = folder.write("Take 3.wav", "RIFF");
  pressOverView();
  ASSERT_EQ(FileDragSource::beginDrag(file, *host, FileDragSource::Kind::exportCard), FileDragSource::Outcome::started);
  // Ends 20 right of and 10 below the centre, still well inside the 200 by 150 view, so the
  // release drops on the page itself.
  for (int step = 1; step <= 5; ++step) movePointer({viewCentre.first + 4 * step, viewCentre.second + 2 * step});
  setButton(false);
  nlohmann::json drop;
  MainQueue::runUntil(
      [&] {
        for (const auto& event : events)
          if (event["name"] == "finderDrop") drop = event["payload"];
        return !drop.is_null();
      },
      5);
  ASSERT_FALSE(drop.is_null());
  EXPECT_EQ(drop["source"], "card");
  EXPECT_EQ(drop["paths"], nlohmann::json::array({realPathOf(file)}));
  // The other window must have got nothing from a drop on the page.
  EXPECT_TRUE(received.empty());
}

TEST_F(FileDragOut, SeveralFilesTravelInOrderWithoutTheMissingOnes) {
  std::string a = folder.write("a.wav", "RIFF");
  std::string b = folder.write("b.wav", "RIFF");
  ASSERT_EQ(symlink(b.c_str(), folder.file("link to b.wav").c_str()), 0);
  pressOverView();
  // The link comes first and resolves to b, the missing file is left out and a follows, so b then
  // a is expected both in ownDragPaths and at the receiving window. Leaving out the kind gives
  // Kind::rows.
  EXPECT_EQ(FileDragSource::beginDrag({folder.file("link to b.wav"), folder.file("gone.wav"), a}, *host),
            FileDragSource::Outcome::started);
  EXPECT_EQ(host->ownDragPaths, (std::vector<std::string>{realPathOf(b), realPathOf(a)}));
  EXPECT_EQ(host->ownDragKind, FileDragSource::Kind::rows);
  dropOnTarget();
  EXPECT_EQ(received, (std::vector<std::string>{uriOf(b), uriOf(a)}));
}

TEST_F(FileDragOut, NoDragStartsWithoutAHeldButtonOrAFile) {
  std::string file = folder.write("Kick 01.wav", "RIFF");
  // Values from a pretended earlier drag, so the end of the test can tell that no refused call
  // overwrote them.
  host->ownDragPaths = {"/earlier.wav"};
  host->ownDragKind = FileDragSource::Kind::exportCard;
  movePointer(viewCentre);
  ASSERT_FALSE(FileDragSource::isPrimaryButtonHeld(*host));
  EXPECT_EQ(FileDragSource::beginDrag(file, *host, FileDragSource::Kind::rows),
            FileDragSource::Outcome::buttonReleased);
  EXPECT_EQ(FileDragSource::beginDrag(std::vector<std::string>{file, file}, *host),
            FileDragSource::Outcome::buttonReleased);

  // From here the button is held, so the refusals below can only come from the files: one missing,
  // all missing, or an empty list.
  pressOverView();
  EXPECT_EQ(FileDragSource::beginDrag(folder.file("gone.wav"), *host, FileDragSource::Kind::rows),
            FileDragSource::Outcome::noFile);
  EXPECT_EQ(FileDragSource::beginDrag(std::vector<std::string>{folder.file("x.wav"), folder.file("y.wav")}, *host),
            FileDragSource::Outcome::noFile);
  EXPECT_EQ(FileDragSource::beginDrag(std::vector<std::string>{}, *host), FileDragSource::Outcome::noFile);
  EXPECT_EQ(host->ownDragPaths, std::vector<std::string>{"/earlier.wav"}) << "a refused drag keeps the last one";
  EXPECT_EQ(host->ownDragKind, FileDragSource::Kind::exportCard);
}

// Each icon sits 3 further than the one before, up to 15: index 5 gives 15, and index 6 stays at
// 15 instead of 18.
TEST(FileDragSourceIcons, IconsFanOutAndStackFromTheSixth) {
  std::vector<int> offsets;
  for (size_t k = 0; k < 7; ++k) offsets.push_back(FileDragSource::iconOffset(k));
  EXPECT_EQ(offsets, (std::vector<int>{0, 3, 6, 9, 12, 15, 15}));
}

class FileClipboardCopy : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(WebViewHost::initializeToolkit()); }

  GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
  // Runs the main loop until the clipboard's owner answers, which also works when this process is
  // the owner. A target that is not offered gives an empty string, and a negative length is taken
  // as 0.
  std::string contents(const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard(), gdk_atom_intern(target, FALSE));
    if (!data) return "";
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::string out(reinterpret_cast<const char*>(bytes), size_t(std::max(length, 0)));
    gtk_selection_data_free(data);
    return out;
  }

  TempFolder folder;
};

TEST_F(FileClipboardCopy, OffersTheRealFilesAsUriListAndAsCopiedFiles) {
  std::string a = folder.write("a b.wav", "RIFF");
  std::string b = folder.write("b.wav", "RIFF");
  ASSERT_EQ(symlink(b.c_str(), folder.file("link.wav").c_str()), 0);
  ASSERT_TRUE(FileClipboard::copyFiles({a, folder.file("missing.wav"), folder.file("link.wav")}));

  GdkAtom* targets = nullptr;
  gint count = 0;
  ASSERT_TRUE(gtk_clipboard_wait_for_targets(clipboard(), &targets, &count));
  std::vector<std::string> names;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    names.emplace_back(name);
    g_free(name);
  }
  g_free(targets);
  EXPECT_NE(std::find(names.begin(), names.end(), "text/uri-list"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "x-special/gnome-copied-files"), names.end());

  // The two formats differ in their line ends: the URI list closes every line with CRLF, the last
  // included, while the copied-files text starts with its action and has no newline at the end.
  EXPECT_EQ(contents("text/uri-list"), uriOf(a) + "\r\n" + uriOf(b) + "\r\n");
  EXPECT_EQ(contents("x-special/gnome-copied-files"), "copy\n" + uriOf(a) + "\n" + uriOf(b));
  // Checks the expectation itself: uriOf must escape the space, or the comparisons above would
  // prove little about escaping.
  EXPECT_NE(uriOf(a).find("a%20b.wav"), std::string::npos);
}

TEST_F(FileClipboardCopy, NothingToOfferLeavesTheClipboardAlone) {
  gtk_clipboard_set_text(clipboard(), "kept", -1);
  // A refused copy must not take over the clipboard, so the text set above has to survive both
  // calls.
  EXPECT_FALSE(FileClipboard::copyFiles({folder.file("missing.wav")}));
  EXPECT_FALSE(FileClipboard::copyFiles({}));
  gchar* text = gtk_clipboard_wait_for_text(clipboard());
  ASSERT_TRUE(text);
  EXPECT_STREQ(text, "kept");
  g_free(text);
}

TEST(FileClipboardPaste, OnlyLocalFileUrisBecomePaths) {
  const std::vector<std::string> uris = {"file:///sounds/a%20b.wav",
                                         "https://example.org/c.wav",
                                         "file://localhost/sounds/d.wav",
                                         "file://other-host/sounds/e.wav",
                                         "file:relative.wav",
                                         "",
                                         "/sounds/plain.wav"};
  // Only a file URI with an empty host or localhost passes, and its escapes are decoded: a%20b.wav
  // becomes "a b.wav". Another host, another scheme, a relative or empty URI and a bare path are
  // dropped without disturbing the order of the rest.
  EXPECT_EQ(FileClipboard::localPaths(uris), (std::vector<std::string>{"/sounds/a b.wav", "/sounds/d.wav"}));
}

// The first line is the action and never a URI, so "copy" alone yields nothing. Lines may end in
// LF or CRLF, and blank ones are skipped.
TEST(FileClipboardPaste, CopiedFilesTextListsTheUrisAfterItsAction) {
  struct Case {
    std::string text;
    std::vector<std::string> uris;
  } cases[] = {
      {"copy\nfile:///a.wav\nfile:///b.wav", {"file:///a.wav", "file:///b.wav"}},
      {"cut\r\nfile:///a.wav\r\n\r\nfile:///b.wav\n", {"file:///a.wav", "file:///b.wav"}},
      {"copy", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FileClipboard::urisOfCopiedFiles(c.text), c.uris) << c.text;
}

// The files pasted, as the clipboard's owner hands them over without a nested wait.
std::vector<std::string> pasted() {
  // An optional tells "no answer yet" from an answer with no files, which the last paste below
  // relies on. After 10 seconds without an answer the expectation fails and an empty list is
  // returned.
  std::optional<std::vector<std::string>> files;
  FileClipboard::requestPastedFiles([&](std::vector<std::string> got) { files = std::move(got); });
  EXPECT_TRUE(MainQueue::runUntil([&] { return files.has_value(); }, 10));
  return files.value_or(std::vector<std::string>{});
}

TEST_F(FileClipboardCopy, PasteTakesTheFilesAFileManagerCopied) {
  std::string a = folder.write("a b.wav", "RIFF");
  std::string b = folder.write("b.wav", "RIFF");
  ASSERT_TRUE(FileClipboard::copyFiles({a, b}));
  EXPECT_EQ(pasted(), (std::vector<std::string>{realPathOf(a), realPathOf(b)}));

  // Some file managers offer only GNOME's copied-files text.
  static std::string copied;
  // Static because the callback below is a plain C function pointer and can capture nothing, and
  // because GTK asks for the data only when someone pastes. The web address must be left out of
  // the result.
  copied = "cut\n" + uriOf(b) + "\nhttps://example.org/c.wav";
  const GtkTargetEntry target = {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 0};
  // Replaces what copyFiles offered with this single target, so no URI list is there to be used.
  ASSERT_TRUE(gtk_clipboard_set_with_data(
      clipboard(), &target, 1,
      [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
        // The 8 is the number of bits per unit, marking the data as plain bytes.
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(copied.data()), gint(copied.size()));
      },
      nullptr, nullptr));
  EXPECT_EQ(pasted(), std::vector<std::string>{realPathOf(b)});

  // Plain text is not a copied file, even when it spells a valid file URI, so the paste answers
  // with an empty list.
  gtk_clipboard_set_text(clipboard(), uriOf(a).c_str(), -1);
  EXPECT_TRUE(pasted().empty());
}

}  // namespace
