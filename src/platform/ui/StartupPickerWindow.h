#pragma once
// The start-up picker's modal window: New, Default and Open Session, the recent sessions (folded
// or not, with a filter for long lists), QUIT, and an update pill. It shows what it is given and
// reports which control ended it; the decisions behind the content are made by the caller.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class StartupPickerWindow {
 public:
  struct Row {
    std::string path;
    std::string title;
    std::string dateText;
  };
  struct Content {
    bool light = false;
    bool showHint = false;
    std::string hintText;
    std::vector<Row> rows;
    bool showFilter = false;
    int listHeight = 0;
    std::string buildText;
    bool recentCollapsed = true;
    std::string headerFolded;
    std::string headerUnfolded;
  };
  struct Result {
    enum class Kind { newSession, defaultSession, recent, quit };
    Kind kind = Kind::newSession;
    std::string path;  // recent (a row or a file chosen with Open Session)
  };
  // The application shell's update service, as far as the picker needs it.
  class Updates {
   public:
    virtual ~Updates() = default;
    virtual bool available() const = 0;
    // The picker's handler while it is open; an empty one when it closes.
    virtual void setOnAvailable(std::function<void()> handler) = 0;
    virtual void install(std::function<void(const std::string&)> progress,
                         std::function<void(const std::string&)> failed) = 0;
  };
  struct Hooks {
    Updates* updates = nullptr;
    // Once the window is shown; what it returns runs when the window closes.
    std::function<std::function<void()>(StartupPickerWindow&)> bringToFront;
    // Which rows the filter text leaves shown, one flag per row.
    std::function<std::vector<bool>(const std::string&)> filter;
    std::function<void(bool folded)> onRecentCollapsedChange;
    // The open panel; none when cancelled.
    std::function<std::optional<std::string>()> chooseSessionFile;
    // "Install update?" over the window: true for "Install & Restart".
    std::function<bool(StartupPickerWindow&)> confirmInstall;
    // Tests drive the shown window from here.
    std::function<void(StartupPickerWindow&)> onShown;
  };

  // Runs the window modally until a control ends it; none when no display is available.
  static std::optional<Result> run(const Content& content, const Hooks& hooks);
  // Ends the open picker as QUIT does (the application quits before its main loop runs, as after
  // an update's install); false when no picker is open.
  static bool closeAsQuit();

  // What a test can do with the shown window, through its real controls.
  enum class Button { newSession, defaultSession, openSession, quit, recentHeader, updatePill };
  void press(Button button);
  void pickRow(size_t index);
  void setFilterText(const std::string& text);
  std::vector<std::string> shownRowTitles() const;
  bool recentListShown() const;
  bool updatePillShown() const;
  std::string statusText() const;

  // The window as the shell's activation needs it.
  void present(const std::string& activationToken);
  bool isActive() const;
  void setUrgent(bool urgent);
  bool isUrgent() const;
  // A modal question over the window: the index of the button chosen, -1 when closed without one.
  int ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons);

  struct Impl;
  explicit StartupPickerWindow(Impl& impl) : impl_(impl) {}

 private:
  Impl& impl_;
};
