// Test entry: HOME and XDG_* point at a fresh temporary folder before any test runs, so no test
// can touch the user's real folders or library.
#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "support/AllocationTrap.h"
#include "support/TestChild.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string makeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tambrelix-tests-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A test process that dies of a signal under a wrapper (xvfb-run, dbus-run-session) is told to
// CTest as a plain exit status, and what it printed last sits in a pipe's buffer that dies with
// it: it says on stderr which signal, in which test, and where.
void onFatalSignal(int number) {
  char line[512];
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const int length = std::snprintf(line, sizeof line, "\n*** signal %d (%s) in %s.%s\n", number, strsignal(number),
                                   test ? test->test_suite_name() : "no test", test ? test->name() : "");
  if (length > 0) static_cast<void>(!write(STDERR_FILENO, line, std::min<size_t>(size_t(length), sizeof line - 1)));
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  std::signal(number, SIG_DFL);
  std::raise(number);
}

// Only signals nobody else handles: a sanitizer's own report stays.
void reportFatalSignals() {
  void* warm[1];
  static_cast<void>(backtrace(warm, 1));  // loads the unwinder now, not inside a handler
  for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction report {};
    report.sa_handler = onFatalSignal;
    sigemptyset(&report.sa_mask);
    static_cast<void>(sigaction(number, &report, nullptr));
  }
}

// A process that leaves through exit() in the middle of a test says so; a death test's child is
// meant to.
void onExit() {
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
  if (const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info())
    std::fprintf(stderr, "\n*** the process exited inside %s.%s\n", test->test_suite_name(), test->name());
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
  // Each line reaches the log as it is printed, even from a process that dies.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  reportFatalSignals();
  std::atexit(onExit);
  MainQueue::adoptCurrentThread();
  // Referenced so the trap's operator new links into every test binary of a build that has it.
  static_cast<void>(AllocationTrap::armed());
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (!inherited) FileIO::removeTree(root).ignore("clean-up of the test run folder");
  return status;
}
