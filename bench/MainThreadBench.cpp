// The main thread's longest stretches away from its loop in the whole application, at the sizes of
// the biggest user data it meets: 50,000 and 15,000 compositions in a session, a Default Session of
// 500,000 missing folders, Open Session of 5,000 folders, a 200,000-file scan and its sweep,
// "scanFolder" of 50,000 files, a mix of 30,000 clips, and the starts with a sound server stopped
// or a JACK client stopped or killed while it holds JACK's metadata lock.
// It runs the cases of the app.MainThreadStalls entries (tests/window/MainThreadStallTest.cpp) with
// TAMBRELIX_STALL_SCALE=bench, each printing its longest stretch, its most own CPU and its most
// blocked one, its total time and the load, and beside them an outside program timed over the
// case's own data in the same run (python3 reading the same session file, find over the same
// folders, cat of a file of the answer's size through a pipe, the sound system's own lister);
// what the guard found is printed and fails nothing. A launch's stretch before its window shows
// (the toolkit's and the web engine's own start) is printed beside that of the smallest WebKitGTK
// program, run three times after the cases.
// Goal: under 100 ms of own CPU and of blocking in every stretch, on a quiet machine.
// Usage: MainThreadBench [part of a case's name]
#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> command = {"xvfb-run",
                                      "-a",
                                      "dbus-run-session",
                                      "--",
                                      "env",
                                      "NO_AT_BRIDGE=1",
                                      "MESA_SHADER_CACHE_DISABLE=true",
                                      "TAMBRELIX_TEST=1",
                                      "TAMBRELIX_MAIN_THREAD_CASES=1",
                                      "TAMBRELIX_STALL_SCALE=bench"};
  if (argc > 1) command.push_back(std::string("TAMBRELIX_STALL_CASE=") + argv[1]);
  command.push_back(TAMBRELIX_WINDOW_TESTS_BINARY);
  command.push_back("--gtest_filter=MainThreadStall.*");
  const auto seconds = BenchSupport::runOnce(command, false, true);
  if (!seconds) {
    std::puts("MainThreadBench: a case did not finish or did not do what it should (see above)");
    return 1;
  }
  std::puts("reference: the smallest WebKitGTK program showing a page (first launch of its process):");
  for (int run = 0; run < 3; ++run) {
    if (!BenchSupport::runOnce({"xvfb-run", "-a", "dbus-run-session", "--", "env", "NO_AT_BRIDGE=1",
                                TAMBRELIX_REFERENCE_BINARY, "--until-window", "about:blank"},
                               false, true))
      std::puts("  (it did not run)");
  }
  std::printf("MainThreadBench: every case in %.0f s\n", *seconds);
  return 0;
}
