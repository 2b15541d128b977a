#pragma once
// The start-up picker's modal window: New, Default and Open Session, the recent sessions (folded
// or not, with a filter for long lists), QUIT, and an update pill. It shows what it is given and
// reports which control ended it; the decisions behind the content are made by the caller.
#include <array>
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
  // The look a control takes under the pointer and while held down, as the desktop gives it.
  enum class Look { rest, hovered, pressed };
  void setLook(Button button, Look look);
  // The window as it paints now: written as a PNG file (false when it could not be), or the
  // colour (red, green, blue, 0 to 255) at a point of a control, from its top left.
  bool writeSnapshot(const std::string& pngPath) const;
  std::optional<std::array<int, 3>> colourAt(Button button, int x, int y) const;
  std::array<int, 2> size(Button button) const;  // width, height
  std::array<int, 2> iconSize() const;
  // The window's pixels as it paints now (red, green, blue, 0 to 255), rows from the top.
  struct Picture {
    int width = 0, height = 0;
    std::vector<std::array<int, 3>> pixels;
    const std::array<int, 3>& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  };
  Picture picture() const;
  // Where a text lies in the window (empty when it is not shown), where the window lies on the
  // screen, and the work area of the monitor it is on.
  enum class Text { newSessionTitle, hint };
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Area area(Text text) const;
  Area frame() const;
  Area workArea() const;
  double windowOpacity() const;

  // The entrance and the exit by the seconds since each began: the backdrop's scale grows from
  // 0.965 to 1 over 0.38 s and the window comes up from transparent over 0.32 s, both easing out;
  // leaving, it fades out over 0.16 s.
  static constexpr double entranceSeconds = 0.38;
  static constexpr double exitSeconds = 0.16;
  static double entranceScale(double seconds);
  static double entranceOpacity(double seconds);
  static double exitOpacity(double seconds);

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
