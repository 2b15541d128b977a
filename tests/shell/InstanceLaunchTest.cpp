#include "shell/InstanceGuard.h"

#include "platform/os/ChildProcess.h"
#include "platform/os/LocalSocketClient.h"
#include "platform/os/MainQueue.h"
#include "platform/os/StateLock.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

InstanceGuard::LaunchOptions optionsIn(const TempFolder& folder, double grace = 0.3) {
  InstanceGuard::LaunchOptions options;
  options.places = {folder.file("support/instance.lock"), folder.file("owner.sock")};
  options.workingFolder = "/work";
  options.grace = grace;
  options.predecessorTimeout = grace;
  return options;
}

// A live process that is not this one, to stand as an owner that never answers.
struct Sleeper {
  ChildProcess child;
  Sleeper(const char* seconds = "5") {
    std::string error;
    if (!child.start("/bin/sleep", {seconds}, &error)) throw std::runtime_error(error);
  }
};

TEST(InstanceLaunch, FirstLaunchOwnsAndLaterOnesHandOverTheirFiles) {
  TempFolder folder;
  auto options = optionsIn(folder);
  auto first = InstanceGuard::enforceAtLaunch({"/x/tambrelix"}, {}, options);
  ASSERT_TRUE(first.owner);
  EXPECT_FALSE(first.exitStatus);
  std::vector<InstanceHandOver::Request> received;
  std::optional<InstanceGuard::Launch> second;
  // The second launch stands for another process.
  options.selfPid = 2147483000;
  std::thread launcher([&] {
    second =
        InstanceGuard::enforceAtLaunch({"/x/tambrelix", "a.tambrelix", "x.wav"},
                                       {{"TAMBRELIX_ALLOW_MULTIPLE", "1"}, {"DESKTOP_STARTUP_ID", "id7"}}, options);
  });
  // Requests that arrive before the application set its receiver wait for it.
  MainQueue::runFor(0.9);
  first.owner->setReceiver([&](const InstanceHandOver::Request& request) { received.push_back(request); });
  MainQueue::runUntil([&] { return !received.empty(); }, 5);
  launcher.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exitStatus, 0);
  EXPECT_FALSE(second->owner);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].files, std::vector<std::string>{"/work/a.tambrelix"});
  EXPECT_EQ(received[0].activationToken, "id7");
}

TEST(InstanceLaunch, CommandLineLaunchesNeverTakeTheState) {
  TempFolder folder;
  auto launch = InstanceGuard::enforceAtLaunch({"/x/tambrelix", "--scan-test", "/a"}, {}, optionsIn(folder));
  EXPECT_TRUE(launch.commandLine);
  EXPECT_FALSE(launch.owner);
  EXPECT_FALSE(launch.exitStatus);
}

// A failed hand-over never leaves a second writer: the launch ends with a notice.
TEST(InstanceLaunch, UnreachableOwnerEndsWithANotice) {
  struct Case {
    std::vector<std::string> arguments;
    std::string notice;
  };
  const Case cases[] = {
      {{"/x/tambrelix", "/s/a.tambrelix"}, "TAMBRELIX: could not forward session to the running instance: "},
      {{"/x/tambrelix"}, "TAMBRELIX: could not ask the running instance to reopen: "},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    auto options = optionsIn(folder);
    Sleeper owner;
    auto lock = StateLock::tryAcquire(options.places.lockFile);
    ASSERT_TRUE(lock);
    lock->publish(InstanceGuard::record({owner.child.pid(), folder.file("nobody.sock")}));
    auto launch = InstanceGuard::enforceAtLaunch(c.arguments, {}, options);
    EXPECT_FALSE(launch.owner);
    EXPECT_EQ(launch.exitStatus, 1);
    EXPECT_EQ(launch.notice.rfind(c.notice, 0), 0u) << launch.notice;
  }
}

TEST(InstanceLaunch, OwnerQuittingWithinTheGraceLetsTheLaunchStart) {
  TempFolder folder;
  auto options = optionsIn(folder, 2.0);
  Sleeper owner("0.3");
  auto lock = StateLock::tryAcquire(options.places.lockFile);
  ASSERT_TRUE(lock);
  lock->publish(InstanceGuard::record({owner.child.pid(), folder.file("nobody.sock")}));
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.reset();
    while (owner.child.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto launch = InstanceGuard::enforceAtLaunch({"/x/tambrelix"}, {}, options);
  quitter.join();
  EXPECT_TRUE(launch.owner);
  EXPECT_FALSE(launch.exitStatus);
}

TEST(InstanceLaunch, UpdaterRelaunchWaitsForItsPredecessor) {
  TempFolder folder;
  auto options = optionsIn(folder, 2.0);
  Sleeper predecessor("0.4");
  auto lock = StateLock::tryAcquire(options.places.lockFile);
  ASSERT_TRUE(lock);
  lock->publish(InstanceGuard::record({predecessor.child.pid(), folder.file("nobody.sock")}));
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lock.reset();
  });
  auto launch = InstanceGuard::enforceAtLaunch(
      {"/x/tambrelix"}, {{"TAMBRELIX_RELAUNCH_FROM", std::to_string(predecessor.child.pid())}}, options);
  quitter.join();
  EXPECT_TRUE(launch.owner);
}

TEST(InstanceLaunch, OwnerRefusesGarbledRequests) {
  TempFolder folder;
  auto owner = InstanceOwner::tryStart(folder.file("s/instance.lock"), folder.file("o.sock"));
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->listens());
  EXPECT_FALSE(InstanceOwner::tryStart(folder.file("s/instance.lock"), folder.file("p.sock")));
  EXPECT_EQ(LocalSocketClient::request(folder.file("o.sock"), "{\"files\":7}", 2), "refused");
  EXPECT_EQ(LocalSocketClient::request(folder.file("o.sock"), std::string(70000, 'x'), 2), std::nullopt);
  EXPECT_EQ(LocalSocketClient::request(folder.file("o.sock"), "{\"files\":[]}", 2), "ok");
}

}  // namespace
