#pragma once
// What the bridge asks of the window and the desktop around it: file panels, questions, the
// window's frame, drags and the clipboard, the menu-bar card, the editor and preview windows. The
// application fills it with the real ones (BridgeServices::standard adds the ones needing no
// window); tests pass fakes. An empty function means the callback is not there: the handler then
// does what it would do without it (nothing, or its default answer). The process's services and
// their calls come from the BridgeServiceSet instead.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PluginInstance;

struct BridgeServices {
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  struct Window {
    Rect frame;
    double minimumWidth = 0;
    std::optional<Rect> screenVisibleFrame;  // none when the window is on no screen
  };

  // Desktop
  std::function<void(const std::string& path)> revealFile;
  std::function<void(const std::string& path)> shareFile;
  std::function<void(const std::string& path)> quickLook;
  std::function<void(const std::string& text)> copyText;
  std::function<void(const std::string& url)> openURL;
  std::function<void(const std::string& pattern)> haptic;
  std::function<void()> contactSupport;
  // Modal save panel (title, proposed name, content type); the chosen path, none when cancelled.
  std::function<std::optional<std::string>(const std::string& title, const std::string& name, const std::string& type)>
      chooseSaveFile;
  // Folder panel (message, completion with the chosen folder or none); answers later on the main queue.
  std::function<void(const std::string& message, std::function<void(const std::optional<std::string>&)>)>
      openFolderPanel;
  // Modal question; true for the first button.
  std::function<bool(const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons)>
      confirm;

  // The page's window
  std::function<std::optional<Window>()> window;
  std::function<void(const Rect& frame)> setWindowFrame;

  // Asks for the file paths on the clipboard; they are handed over on the main queue once the
  // clipboard's owner answers, which may be never.
  std::function<void(std::function<void(std::vector<std::string>)>)> pasteboardFilePaths;
  // The editor window of a loaded plug-in.
  std::function<void(int slot, std::shared_ptr<PluginInstance> unit, const std::string& title)> presentFxEditor;
  // The menu-bar card's mirror of plan prerenders: ("idle" | "rendering" | "ready" | "failed",
  // fraction 0...1). Main thread.
  std::function<void(const std::string& state, double fraction)> prerenderState;
  // The panel that picks one audio file: calls back with it, or none when cancelled.
  std::function<void(std::function<void(const std::optional<std::string>& file)>)> chooseAudioFilePanel;
  // The folder panel: calls back with the chosen folder, or none when cancelled.
  std::function<void(std::function<void(const std::optional<std::string>& folder)>)> chooseFolderPanel;

  // Dragging files out of the page and the desktop clipboard. A drag starts only while the
  // pointer's first button is held; false when none started. The clipboard gets the files that
  // exist; false when none was offered.
  enum class DragKind { rows, exportCard };
  std::function<bool()> primaryButtonHeld;
  std::function<bool(const std::vector<std::string>& paths, DragKind kind)> beginFileDrag;
  std::function<bool(const std::vector<std::string>& paths)> copyFilesToClipboard;
  // The menu-bar card's export panel, anchored at the page's export chip (view coordinates) or,
  // without one, at the pointer.
  std::function<void(const std::optional<Rect>& chipRect)> popUpExportMenu;
  // The desktop's callbacks that need no window: reveal in the file manager, copy text, open a
  // link. The application adds the window's own.
  static BridgeServices standard();
};
