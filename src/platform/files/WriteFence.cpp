#include "platform/files/WriteFence.h"

#include "platform/files/Paths.h"

#include <mutex>
#include <vector>

namespace WriteFence {

namespace {

struct Fences {
  std::mutex mutex;
  std::vector<std::string> folders;
};

Fences& fences() {
  static Fences* shared = new Fences();  // never destroyed: writes at exit still ask
  return *shared;
}

}  // namespace

void close(const std::string& folder) {
  auto& f = fences();
  std::lock_guard hold(f.mutex);
  f.folders.push_back(Paths::standardized(folder));
}

std::optional<std::string> refusal(const std::string& path) {
  auto& f = fences();
  std::lock_guard hold(f.mutex);
  if (f.folders.empty()) return std::nullopt;
  const std::string standard = Paths::standardized(path);
  for (const auto& folder : f.folders) {
    if (standard == folder || (standard.size() > folder.size() && standard.compare(0, folder.size(), folder) == 0 &&
                               (folder == "/" || standard[folder.size()] == '/')))
      return folder + " is not written in this run: another process may own it";
  }
  return std::nullopt;
}

void openAllForTest() {
  auto& f = fences();
  std::lock_guard hold(f.mutex);
  f.folders.clear();
}

}  // namespace WriteFence
