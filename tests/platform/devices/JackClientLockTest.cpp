// Several processes listing JACK devices at once: libjack alone hangs some of them for good in
// jack_client_close. CI starts a JACK dummy server; elsewhere the test skips when none answers.
// The lock around JACK clients is shared by the processes that share JACK's state, and only them.
#include "platform/devices/AudioDevices.h"
#include "platform/devices/JackClientLock.h"
#include "platform/devices/SoundGate.h"
#include "support/JackLockHolder.h"
#include "support/PrivateShmChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kNoJack = 3;

bool listsJack() {
  for (const auto& device : AudioDevices::list())
    if (device.uid.rfind("jack:", 0) == 0) return true;
  return false;
}

// A child's whole life: list the devices again and again, then leave without the parent's exit
// work. A JACK that a loaded machine made late is left out only until it answers.
[[noreturn]] void listRepeatedly(int times) {
  bool sawJack = false;
  for (int i = 0; i < times; ++i) sawJack = listsJack() || sawJack;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!sawJack && SoundGate::isStuck(SoundGate::System::jack) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!sawJack) sawJack = listsJack();
  _exit(sawJack ? 0 : kNoJack);
}

}  // namespace

TEST(JackClientLock, ProcessesListingDevicesAtOnceAllFinish) {
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) listRepeatedly(25);
    children.push_back(pid);
  }
  std::vector<int> statuses;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (statuses.size() < children.size() && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0)
      statuses.push_back(status);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const size_t finished = statuses.size();
  for (pid_t pid : children) kill(pid, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  ASSERT_EQ(finished, children.size()) << "a process listing devices never finished";
  bool noJack = false;
  for (int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoJack)
      noJack = true;
    else
      EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  if (noJack) {
    if (std::getenv("TAMBRELIX_EXPECT_JACK")) FAIL() << "no JACK server reachable";
    GTEST_SKIP() << "no JACK server reachable (start one with: jackd --no-realtime -d dummy)";
  }
}

// A process with a /dev/shm of its own shares no JACK state with the user's other processes, and
// so no lock: it never queues behind one of them that holds it (a JACK client of theirs stuck).
TEST(JackClientLock, AProcessWithADevShmOfItsOwnNeverWaitsForTheOthers) {
  if (std::getenv("TAMBRELIX_LOCK_IN_OWN_SHM")) {
    const auto began = std::chrono::steady_clock::now();
    { JackClientLock lock; }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(waited, 5.0) << "it waited for a lock held outside its /dev/shm";
    return;
  }
  JackLockHolder holder;
  ASSERT_TRUE(holder.held());
  PrivateShmChild child("JackClientLock.AProcessWithADevShmOfItsOwnNeverWaitsForTheOthers",
                        {{"TAMBRELIX_LOCK_IN_OWN_SHM", "1"}});
  if (!child.whyNot().empty()) GTEST_SKIP() << "no /dev/shm of its own for this user: " << child.whyNot();
  EXPECT_EQ(child.wait(), 0) << "the child's output is above";
  EXPECT_TRUE(holder.stillHolding());
}
