#include "platform/processes/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A child that started a process of its own and is then stopped: the output is collected when
// the child is stopped, not when its own process ends half a minute later.
TEST(ChildProcess, StoppingAChildStopsWhatItStarted) {
  for (bool hard : {false, true}) {
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start("/bin/sh", {"-c", "echo started; sleep 30; echo never"}, &error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto began = std::chrono::steady_clock::now();
    hard ? child.kill() : child.terminate();
    const std::string output = child.collectOutput();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(output, "started\n") << (hard ? "kill" : "terminate");
    EXPECT_LT(waited, 10.0) << (hard ? "kill" : "terminate");
  }
}
