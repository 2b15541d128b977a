#include "platform/ui/StartupPickerWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using Picker = StartupPickerWindow;

class FakeUpdates : public Picker::Updates {
 public:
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

Picker::Content content(size_t rowCount) {
  Picker::Content c;
  for (size_t i = 0; i < rowCount; ++i) {
    c.rows.push_back(
        {"/s/" + std::to_string(i) + ".tambrelix", i % 2 ? "Ham " + std::to_string(i) : "Show", "Yesterday"});
  }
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
  shown.recentCollapsed = true;
  FakeUpdates updates;
  Picker::Hooks hooks;
  hooks.updates = &updates;
  hooks.confirmInstall = [](Picker&) { return true; };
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
