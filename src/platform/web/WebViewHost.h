#pragma once
// The page's web view (WebKitGTK) in its window. Every page message name is registered as its
// own reply-capable handler; the handlers are reachable only from the main frame while it shows
// the page (a web-process extension gives every other frame refusing stand-ins, whose calls
// arrive here marked with their frame so the receiver refuses them). Answers travel as JSON text
// made off the main thread (a reply's preparation too), which the extension parses in the page's
// process, so the page's promises resolve with the values answered, in the order answered,
// whatever their size. Website data is not kept.
// Main thread only. No toolkit header leaks from here.
#include "platform/desktop/DesktopApplication.h"
#include "platform/desktop/PageMessage.h"
#include "platform/desktop/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WebViewHost : public WebView {
 public:
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
  };
  struct WindowState {
    Rect frame;
    double minimumWidth = 0, minimumHeight = 0;
    std::optional<Rect> screenVisibleFrame;
  };

  struct Options {
    std::string pageFile;  // the page this view shows and the only one whose main frame may call
    std::vector<std::string> messageNames;
    std::function<void(const PageMessage&, const PageReply&)> onMessage;
    // The calls whose handler makes something of the body before it runs (a long list decoded), and
    // what it makes: run off the main thread once the body is parsed, in the calls' order.
    std::vector<std::string> preparedNames;
    std::function<std::shared_ptr<const PreparedCall>(const PageMessage&)> prepare;
    // Whether a navigation may go to url (none when the request has no address).
    std::function<bool(const std::optional<std::string>& url)> allowNavigation;
    std::string title = "TAMBRELIX";
    int width = 1200, height = 620, minimumWidth = 0, minimumHeight = 0;
    bool visible = true;  // false: an offscreen window that is never shown
    // false: the window is made but shown only by show(), once its owner has put it together; a
    // window shown at once would sit blank while the rest is made.
    bool showAtOnce = true;
    bool quitWhenClosed = false;  // closing the window ends the toolkit loop
    // A header bar whose title setTitle(title, runs) styles. Made with the window: GTK takes a
    // title bar only before the window is shown.
    bool styledTitle = false;
    // Told when the user closes the window, before it goes and while the loop still runs.
    std::function<void()> onClosing;
    // Asked when the user closes the window; false keeps it open (the owner decides later).
    std::function<bool()> closeRequest;
    // Sends an event to the page (drags routed to the application).
    std::function<void(const std::string& name, const nlohmann::json& payload)> emitEvent;
    // Where the web-process extension is looked for; none: where the application keeps it.
    // Without the extension no frame could be told from the page, so no handler is installed.
    std::optional<std::string> webExtensionFolder;
  };

  // What the view believes it is dragging itself.
  enum class OwnDragKind { rows, exportCard };
  std::vector<std::string> ownDragPaths;
  OwnDragKind ownDragKind = OwnDragKind::rows;
  // Receives the files of a drop from outside before the page hears of it.
  std::function<void(const std::vector<std::string>& paths)> onExternalFilesDropped;

  // A drag over the view, in the view's coordinates (origin top left).
  struct DragInfo {
    double x = 0, y = 0;
    bool fromThisView = false;
    bool hasFiles = false;
    std::vector<std::string> filePaths;
  };
  // For the application's route: sends the page "finderDragOver" / "finderDrop" and answers true.
  // False leaves the drag to the web view's own handling.
  bool dragOver(const DragInfo& drag);
  bool drop(const DragInfo& drag);
  // A routed drag left the view (or the toolkit reported a leave without its details): sends the
  // page "finderDragExited" with an empty object.
  void dragExited();

  // Needs the toolkit initialised (gtk_init); false with a reason otherwise.
  static bool initializeToolkit(std::string* error = nullptr);

  explicit WebViewHost(Options options);
  ~WebViewHost() override;
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  void loadPage();
  void loadURL(const std::string& url);
  void reload();

  // WebView: evaluate a script, result and errors ignored.
  void evaluateScript(const std::string& script) override;
  // Evaluates and hands the result as JSON (none on an error) to done, on the main thread.
  void evaluate(const std::string& script, std::function<void(std::optional<nlohmann::json>)> done);

  bool isLoading() const;
  std::optional<std::string> currentURL() const;
  // The page has finished loading and its content process is running.
  bool isUIAlive() const;
  bool isPageLoaded() const override { return isUIAlive(); }
  // Ends the content process (as a crash would); the view reloads its page.
  void terminateContentProcess();
  // Called every time a page finishes loading.
  void setOnPageLoaded(std::function<void()> callback);

  std::optional<WindowState> windowState() const;
  void setWindowFrame(const Rect& frame);
  bool confirm(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons);
  using QuestionWindow = DesktopApplication::QuestionWindow;
  using AroundQuestion = DesktopApplication::AroundQuestion;
  // A modal question over the window: the index of the button chosen, -1 when closed without one.
  // With around, the question also stays above other applications' windows while it waits.
  int ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
          const AroundQuestion& around = {});
  void setTitle(const std::string& title);
  // The window's own title label: the title in runs of tone (the product word stands out).
  enum class TitleTone { secondary, label, brand };
  struct TitleRun {
    std::string text;
    TitleTone tone = TitleTone::secondary;
  };
  void setTitle(const std::string& title, const std::vector<TitleRun>& runs);
  std::string title() const;
  std::string titleLabelText() const;  // empty until a title label exists
  // Brings the window back when it is minimised or hidden.
  void reveal();
  // Shows a window made with showAtOnce false.
  void show();
  bool isWindowShown() const;
  // The toolkit widget of the view (for the drag source of this folder); opaque here.
  void* nativeWidget() const;

  // Brings the window to the front (restoring it when hidden or minimised), with the desktop's
  // startup or activation token of the launch that asked, when there is one.
  void present(const std::string& activationToken);
  // The window has the keyboard focus (its toplevel is active).
  bool isWindowActive() const;
  // Asks the desktop for the user's attention (the urgency hint) until cleared.
  void setUrgent(bool urgent);
  // Closes the window as the user's close would (its closing handler runs).
  void requestClose();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
