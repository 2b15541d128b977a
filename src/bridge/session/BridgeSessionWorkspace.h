#pragma once
// The bridge's live stores as the workspace of the session life cycle: the library folders,
// projects, compositions, mix and layout a session file holds, and the "sessionLoaded" event.
#include "bridge/library/LibraryUpkeepState.h"
#include "sessions/SessionWorkspace.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class NativeBridge;
class SessionLifecycle;

class BridgeSessionWorkspace : public SessionWorkspace {
 public:
  explicit BridgeSessionWorkspace(NativeBridge& bridge) : bridge_(bridge) {}

  // Told when a session opened without the library, which could not be opened.
  static const char* const libraryClosedNotice;
  // Told when a session opened without the library, which is open but refused the session's
  // folders (a disk that is full, a library another instance keeps).
  static const char* const libraryNotUpdatedNotice;
  // Told when a session opened and its project list could not be saved.
  static const char* const projectsUnsavedNotice;
  // Told once when the library file was no database: it was set aside as `copy` and made again.
  static std::string librarySetAsideNotice(const std::string& copy);

  Session snapshot() const override;
  Capture capture() const override;
  Revision revision() const override;
  Preparer preparer() const override;
  void restore(std::shared_ptr<Prepared> prepared, Restored done) override;
  void clear() override;
  std::optional<std::string> templateSessionPath() const override;
  void setTemplateSessionPath(const std::string& path) override;
  bool settingsDamaged() const override;
  void addRecentSession(const std::string& path) override;
  void sessionLoaded() override;
  void contextChanged() override;
  void seedOfflineEntriesFromState() override;

  // The open session file follows the project folder renamed from `from` to `to` when it lies in
  // it; a file elsewhere is left alone.
  static void followRename(SessionLifecycle& life, const std::string& from, const std::string& to);

  // Set by the shell to refresh the window title.
  std::function<void()> onSessionContextChanged;

 private:
  // The rest of a restore once the library answered whether it took the session's folders, with
  // the compositions adopted into the store as it is now.
  void putInPlaceAdopted(std::shared_ptr<Prepared> prepared, bool libraryTook, Restored done);
  void putInPlace(Prepared& prepared, bool libraryTook, const Restored& done);
  // "sessionLoaded" with the library folders (those kept without the library when it could not
  // take them) and projects; nothing without a web view. Whether each is there comes from what the
  // restore found, else it is asked off the main thread first.
  void emitLoaded(bool initial) const;
  void emitLoaded(bool initial, const LibraryUpkeepState::FoundOnDisk& found) const;
  std::vector<std::pair<std::string, std::string>> listedFolders() const;
  // The user hears once that a damaged library file was set aside.
  void tellLibrarySetAside();

  NativeBridge& bridge_;
};
