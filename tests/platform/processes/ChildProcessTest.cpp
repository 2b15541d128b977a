#include "platform/processes/ChildProcess.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

// A child that started a process of its own and is then stopped: the output is collected when
// the child is stopped, not when its own process ends half a minute later.
TEST(ChildProcess, StoppingAChildStopsWhatItStarted) {
  for (bool hard : {false, true}) {
    TempFolder folder;
    // The child leaves a mark once its first line is in the pipe; it is stopped after that.
    const std::string mark = folder.file("started");
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start("/bin/sh", {"-c", "echo started; : > \"$0\"; sleep 30; echo never", mark}, &error))
        << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(mark)) << "the child did not start within 30 s";
    const auto began = std::chrono::steady_clock::now();
    hard ? child.kill() : child.terminate();
    const std::string output = child.collectOutput();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(output, "started\n") << (hard ? "kill" : "terminate");
    EXPECT_LT(waited, 10.0) << (hard ? "kill" : "terminate");
  }
}
