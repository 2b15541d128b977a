// Test entry: HOME and XDG_* point at a fresh temporary folder before any test runs, so no test
// can touch the user's real folders or library.
#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "support/AllocationTrap.h"
#include "support/TestChild.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string makeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tambrelix-tests-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  // A child process a test starts of this program works in its parent's folders.
  const bool inherited = std::getenv(inheritFoldersVariable) != nullptr;
  std::string root = inherited ? std::string() : makeRoot();
  const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                         {"XDG_DATA_HOME", "data"},
                                                         {"XDG_CACHE_HOME", "cache"},
                                                         {"XDG_CONFIG_HOME", "config"},
                                                         {"XDG_RUNTIME_DIR", "runtime"},
                                                         {"TMPDIR", "tmp"}};
  for (auto [variable, name] : folders) {
    if (inherited) break;
    std::string path = root + "/" + name;
    if (auto failure = FileIO::createDirectories(path, 0700)) {
      std::fprintf(stderr, "IsolatedMain: no folder %s: %s\n", path.c_str(), failure->c_str());
      return 1;
    }
    setenv(variable, path.c_str(), 1);
  }
  MainQueue::adoptCurrentThread();
  // Referenced so the trap's operator new links into every test binary of a build that has it.
  static_cast<void>(AllocationTrap::armed());
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (!inherited) FileIO::removeTree(root).ignore("clean-up of the test run folder");
  return status;
}
