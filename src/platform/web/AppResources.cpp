/*
 * Finds the program's data files, looking first below the prefix of the running executable and
 * then in folders fixed at build time. Each candidate is returned only if the expected regular
 * file is there, so a partial installation falls back file by file, and none means neither place
 * has it.
 */
#include "platform/web/AppResources.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"

#include <unistd.h>
#include <climits>

namespace AppResources {

namespace {
std::optional<std::string> prefix() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no ending null, so the length comes from n; /usr/bin/app gives /usr.
  return Paths::parent(Paths::parent(std::string(buffer, size_t(n))));
}
}  // namespace

std::optional<std::string> path(const std::string& name, const std::string& extension,
                                const std::string& subdirectory) {
  std::string relative = subdirectory + "/" + name + "." + extension;
  if (auto root = prefix()) {
    std::string installed = Paths::join(Paths::join(*root, "share"), relative);
    if (FileIO::isRegularFile(installed)) return installed;
  }
  std::string source = Paths::join(TAMBRELIX_SOURCE_SHARE_DIR, relative);
  if (FileIO::isRegularFile(source)) return source;
  return std::nullopt;
}

std::optional<std::string> pagePath() { return path("index_inlined", "html", "tambrelix"); }

std::optional<std::string> iconsFolder(const std::string& iconName) {
  auto icon = path(iconName, "svg", "icons/hicolor/scalable/apps");
  if (!icon) return std::nullopt;
  // From icons/hicolor/scalable/apps/name.svg the four steps drop the file, apps, scalable and
  // hicolor, which leaves icons.
  return Paths::parent(Paths::parent(Paths::parent(Paths::parent(*icon))));
}

bool holdsWebExtension(const std::string& folder) {
  return FileIO::isRegularFile(Paths::join(folder, "tambrelix-web-extension.so"));
}

std::optional<std::string> webExtensionFolder() {
  if (auto root = prefix()) {
    std::string installed = *root + "/lib/tambrelix/web-extensions";
    if (holdsWebExtension(installed)) return installed;
  }
  if (holdsWebExtension(TAMBRELIX_BUILD_EXTENSION_DIR)) return TAMBRELIX_BUILD_EXTENSION_DIR;
  return std::nullopt;
}

}  // namespace AppResources
