#pragma once
// The user's folders on Linux (XDG), read from the environment each time so tests and probes
// can point HOME and XDG_* at a temporary folder.
#include <optional>
#include <string>

namespace Folders {

std::string home();
std::string dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::string cacheHome();   // $XDG_CACHE_HOME or ~/.cache
std::string configHome();  // $XDG_CONFIG_HOME or ~/.config
std::string runtimeDir();  // $XDG_RUNTIME_DIR, or the temporary base

// The application's support folder: <dataHome>/QUENDRAL/TAMBRELIX (not created here).
std::string supportFolder();
// Creates the support folder and gives back `file`, a path inside it, for a store to load and
// save; a folder that cannot be made is reported by those loads and saves.
std::string preparedSupportFile(std::string file);
// The user-defaults file: <configHome>/QUENDRAL/TAMBRELIX/defaults.json.
std::string defaultsFile();

std::string musicFolder();    // XDG music folder, else ~/Music
std::string desktopFolder();  // XDG desktop folder, else ~/Desktop

// The private per-user temporary base ${TMPDIR:-/tmp}/TAMBRELIX-<uid>: created 0700 when
// missing; refused (none, with the reason in *error) when it is a symbolic link, not a folder,
// owned by another user or open to others. Every "TAMBRELIX-..." render folder lives inside it.
std::optional<std::string> temporaryBase(std::string* error = nullptr);
// The same base under the given temporary folder instead of TMPDIR.
std::optional<std::string> temporaryBaseIn(const std::string& temporaryFolder, std::string* error = nullptr);

// What lstat saw at the temporary base, for the decision below.
struct BaseStatus {
  bool isSymlink = false;
  bool isDirectory = false;
  unsigned ownerUid = 0;
  unsigned mode = 0;  // permission bits
};
// None when the base may be used by user uid, otherwise the reason it is refused. A base open to
// others is refused rather than repaired: anyone could have planted entries in it meanwhile.
std::optional<std::string> temporaryBaseProblem(const std::string& base, const BaseStatus& status, unsigned uid);

// A named folder inside the temporary base, created when missing ("TAMBRELIX-Exports", ...).
std::optional<std::string> temporaryFolder(const std::string& name, std::string* error = nullptr);

}  // namespace Folders
