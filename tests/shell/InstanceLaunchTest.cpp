/*
 * Runs whole launches against real lock files, sockets and child processes in a temporary folder.
 * The launch that gets the lock receives an owner that listens on the socket. A later one reads
 * the record published with the lock, then either hands its files over and ends with status 0 or
 * ends with status 1 and a notice. Second launches run in this same process under another selfPid,
 * and owners that do not answer are sleep processes whose id the test publishes itself. Hand-overs
 * reach the receiver through the main queue, so a test that expects one has to run that queue.
 */
#include "shell/InstanceGuard.h"

#include "platform/files/FileIO.h"
#include "platform/files/StateLock.h"
#include "platform/processes/ChildProcess.h"
#include "platform/processes/LocalSocketClient.h"
#include "platform/processes/LocalSocketServer.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// The grace also serves as the time allowed for a predecessor. The short default lets failing
// hand-overs end quickly, and tests in which the owner leaves pass a longer one.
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
  // The argument is the lifetime in seconds. A failed start throws, which ends the test before it
  // can publish the id of a process that does not exist.
  Sleeper(const char* seconds = "5") {
    std::string error;
    if (!child.start("/bin/sleep", {seconds}, &error)) throw std::runtime_error(error);
  }
};

// The launch that comes second must end with status 0, while its files and activation token arrive
// once at the first.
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
  // The launch has its own thread so that the main queue can run here meanwhile. It uses options
  // by reference, so they must not change before the join.
  std::thread launcher([&] {
    // The allow-multiple variable is set, yet the launch still hands over, because the lock is
    // held. Of its arguments a.tambrelix is passed on, joined to /work, and x.wav is dropped.
    second =
        InstanceGuard::enforceAtLaunch({"/x/tambrelix", "a.tambrelix", "x.wav"},
                                       {{"TAMBRELIX_ALLOW_MULTIPLE", "1"}, {"DESKTOP_STARTUP_ID", "id7"}}, options);
  });
  // Requests that arrive before the application set its receiver wait for it.
  MainQueue::runFor(0.9);
  // The wait before this lasts three times the grace, so the request has time to arrive while no
  // receiver is set.
  first.owner->setReceiver([&](const InstanceHandOver::Request& request) { received.push_back(request); });
  MainQueue::runUntil([&] { return !received.empty(); }, 5);
  // The result is written on the other thread, so it can be read only after the join.
  launcher.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exitStatus, 0);
  EXPECT_FALSE(second->owner);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].files, std::vector<std::string>{"/work/a.tambrelix"});
  EXPECT_EQ(received[0].activationToken, "id7");
}

// Arguments reach the launch only when they matched no probe option ("--help", an option short of
// its arguments): they start the application, so the guard runs for them like for any launch.
TEST(InstanceLaunch, ArgumentsThatMatchedNoOptionAreGuarded) {
  const std::vector<std::string> cases[] = {
      {"/x/tambrelix", "--help"},
      {"/x/tambrelix", "--no-such-option", "/s/a.tambrelix"},
      {"/x/tambrelix", "--scan-test"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments[1]);
    TempFolder folder;
    auto options = optionsIn(folder);
    // This result must live until the second launch is done, since its owner holds the lock.
    auto first = InstanceGuard::enforceAtLaunch(arguments, {}, options);
    ASSERT_TRUE(first.owner);
    options.selfPid = 2147483000;
    auto second = InstanceGuard::enforceAtLaunch(arguments, {}, options);
    EXPECT_FALSE(second.owner);
    EXPECT_EQ(second.exitStatus, 0) << second.notice;
  }
}

// Something else in the lock file's place is put aside (a folder keeps what it holds, a link's
// target is left alone) and the launch owns the state; where the lock cannot be made at all the
// launch goes on without writing the folder, and the user is told.
TEST(InstanceLaunch, ALockFileThatIsNotAFileIsReplacedOrTheFolderLeftUnwritten) {
  // The place function fills the lock file's path before the launch, and owns tells whether the
  // launch should still get the lock.
  struct Case {
    const char* name;
    std::function<void(const TempFolder&, const std::string& lock)> place;
    bool owns;
  };
  const Case cases[] = {
      {"a folder",
       [](const TempFolder& folder, const std::string& lock) {
         // The file helpers used here return an error, so a false result means that the call
         // worked.
         ASSERT_FALSE(FileIO::createDirectories(lock, 0700));
         folder.write("support/instance.lock/kept.txt", "kept");
       },
       true},
      {"a link to a file",
       [](const TempFolder& folder, const std::string& lock) {
         symlink(folder.write("target.txt", "target").c_str(), lock.c_str());
       },
       true},
      {"a dangling link",
       [](const TempFolder& folder, const std::string& lock) { symlink(folder.file("nowhere").c_str(), lock.c_str()); },
       true},
      {"a named pipe", [](const TempFolder&, const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       true},
      {"a socket",
       [](const TempFolder&, const std::string& lock) {
         // Binding creates the socket's entry in the folder, and closing the descriptor does not
         // remove it. The launch therefore finds a socket with nobody behind it.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The path and its closing zero must fit the address field, or the copy below would run
         // past its end.
         ASSERT_LT(lock.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, lock.c_str());
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       true},
      {"a support folder that is a file",
       [](const TempFolder& folder, const std::string&) {
         // A plain file takes the folder's place, so the lock's path leads through something that
         // is not a folder and opening it cannot work.
         ASSERT_FALSE(FileIO::removeTree(folder.file("support")));
         folder.write("support", "not a folder");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto options = optionsIn(folder);
    ASSERT_FALSE(FileIO::createDirectories(folder.file("support"), 0700));
    c.place(folder, options.places.lockFile);
    auto launch = InstanceGuard::enforceAtLaunch({"/x/tambrelix"}, {}, options);
    // Neither an owner nor an exit status means that the application starts, but without the right
    // to write. The ordinary notice stays empty, and the folder and its message come in fields of
    // their own.
    if (!c.owns) {
      EXPECT_FALSE(launch.owner);
      EXPECT_FALSE(launch.exitStatus);
      EXPECT_EQ(launch.notice, "");
      EXPECT_EQ(launch.unlockedFolder, folder.file("support"));
      EXPECT_EQ(launch.unlockedNotice, "TAMBRELIX can't lock its folder " + folder.file("support") +
                                           " (Not a directory), so nothing can be saved in this run.");
      // A second launch meets the same folder: it starts the same way, never as a second writer.
      auto second = options;
      second.selfPid = 2147483000;
      auto again = InstanceGuard::enforceAtLaunch({"/x/tambrelix"}, {}, second);
      EXPECT_FALSE(again.owner || again.exitStatus);
      EXPECT_EQ(again.unlockedFolder, folder.file("support"));
      continue;
    }
    ASSERT_TRUE(launch.owner) << launch.notice;
    EXPECT_FALSE(launch.exitStatus);
    EXPECT_TRUE(FileIO::isRegularFile(options.places.lockFile));
    // The lock really guards: a second launch hands over instead of starting beside it.
    auto second = options;
    second.selfPid = 2147483000;
    EXPECT_EQ(InstanceGuard::enforceAtLaunch({"/x/tambrelix"}, {}, second).exitStatus, 0);
    // Cases that make no target.txt fall back to the expected text, so this fails when a link's
    // target was changed by the launch.
    EXPECT_EQ(FileIO::read(folder.file("target.txt")).value_or("target"), "target");
    const std::string name = c.name;
    // These three are moved aside under a new name that starts with instance.lock.moved-. The list
    // must have exactly one entry: the folder still gives its text, while the pipe and the socket
    // have no kept.txt and give an empty string.
    if (name == "a folder" || name == "a named pipe" || name == "a socket") {
      std::vector<std::string> kept;
      for (const auto& entry : std::filesystem::directory_iterator(folder.file("support")))
        if (entry.path().filename().string().rfind("instance.lock.moved-", 0) == 0)
          kept.push_back(FileIO::read(entry.path().string() + "/kept.txt").value_or(""));
      EXPECT_EQ(kept, std::vector<std::string>{name == "a folder" ? "kept" : ""});
    }
  }
}

// The socket goes where its whole path fits a socket address; an owner that could not listen
// anyway tells later launches why, rather than leaving them to say nobody answers.
// The support folder the user cannot write: the launch starts, saying where and why.
TEST(InstanceLaunch, ASupportFolderThatCannotBeWrittenStartsUnlocked) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes any folder";
  TempFolder folder;
  auto options = optionsIn(folder);
  // With mode 0500 the folder can be entered and listed, but nothing can be created in it. Root is
  // not held back by that, hence the skip above.
  ASSERT_FALSE(FileIO::createDirectories(folder.file("support"), 0500));
  auto launch = InstanceGuard::enforceAtLaunch({"/x/tambrelix"}, {}, options);
  ::chmod(folder.file("support").c_str(), 0700);
  EXPECT_FALSE(launch.owner || launch.exitStatus);
  EXPECT_EQ(launch.unlockedNotice, "TAMBRELIX can't lock its folder " + folder.file("support") +
                                       " (Permission denied), so nothing can be saved in this run.");
  // The refused launch must leave no lock file behind.
  EXPECT_FALSE(FileIO::exists(options.places.lockFile));
}

// The first half shows that a deep runtime folder still leads to a socket path short enough to
// listen on. The second half shows what a later launch says when the owner recorded that it could
// not listen.
TEST(InstanceLaunch, TheHandOverSocketFitsOrTheLaunchSaysWhyNot) {
  TempFolder folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = runtime ? runtime : "";
  const std::string deep = folder.file(std::string(90, 'r'));
  ASSERT_FALSE(FileIO::createDirectories(deep, 0700));
  // The places depend on this variable, so they are worked out while it points to the deep folder,
  // and it is set again straight afterwards.
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  auto places = InstanceGuard::standardPlaces();
  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  EXPECT_LE(places.socketFile.size(), LocalSocketServer::maximumPathLength()) << places.socketFile;
  // The lock moves to the temporary folder, so the test does not take the lock at the standard
  // place.
  places.lockFile = folder.file("support/instance.lock");
  auto owner = InstanceOwner::tryStart(places.lockFile, places.socketFile);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->listens());
  // The second half takes the same lock file, so the owner has to let go of it first.
  owner.reset();

  Sleeper other;
  auto options = optionsIn(folder);
  auto lock = StateLock::tryAcquire(options.places.lockFile);
  ASSERT_TRUE(lock);
  const std::string tooLong = deep + "/" + std::string(40, 's') + ".sock";
  std::string problem;
  // The listen must fail, and the text it leaves in problem is published below in place of a
  // socket path.
  EXPECT_FALSE(LocalSocketServer::listen(
      tooLong, [](const std::string&) { return ""; }, &problem));
  // The recorded process is alive but has no socket, so the launch cannot ask it to do anything
  // and reports the recorded reason.
  lock->publish(InstanceGuard::record({other.child.pid(), "", problem}));
  auto launch = InstanceGuard::enforceAtLaunch({"/x/tambrelix"}, {}, options);
  EXPECT_EQ(launch.exitStatus, 1);
  EXPECT_EQ(launch.notice, "TAMBRELIX: could not ask the running instance to reopen: it cannot take hand-overs: " +
                               LocalSocketServer::tooLong(tooLong));
}

// A failed hand-over never leaves a second writer: the launch ends with a notice.
TEST(InstanceLaunch, UnreachableOwnerEndsWithANotice) {
  struct Case {
    std::vector<std::string> arguments;
    std::string notice;
  };
  // The wording depends on the arguments: with a session file the launch failed to forward it, and
  // without one it failed to ask for a reopen.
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
    // The lock is held and the recorded process lives, but nobody listens at that socket, so the
    // launch must give up without becoming an owner.
    lock->publish(InstanceGuard::record({owner.child.pid(), folder.file("nobody.sock"), ""}));
    auto launch = InstanceGuard::enforceAtLaunch(c.arguments, {}, options);
    EXPECT_FALSE(launch.owner);
    EXPECT_EQ(launch.exitStatus, 1);
    // Only the start is compared, because the rest describes the failure itself.
    EXPECT_EQ(launch.notice.rfind(c.notice, 0), 0u) << launch.notice;
  }
}

// The socket never answers here either, but the owner leaves after about 0.3 seconds of a grace of
// 2, so the launch takes over instead of ending with a notice.
TEST(InstanceLaunch, OwnerQuittingWithinTheGraceLetsTheLaunchStart) {
  TempFolder folder;
  auto options = optionsIn(folder, 2.0);
  Sleeper owner("0.3");
  auto lock = StateLock::tryAcquire(options.places.lockFile);
  ASSERT_TRUE(lock);
  lock->publish(InstanceGuard::record({owner.child.pid(), folder.file("nobody.sock"), ""}));
  // Plays the owner quitting: it gives up the lock first, then stays until the sleep process has
  // ended.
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

// The variable names the process that holds the lock as the predecessor. The launch must outlast
// its 0.4 seconds and then own the state, with no hand-over to a process that is about to end.
TEST(InstanceLaunch, UpdaterRelaunchWaitsForItsPredecessor) {
  TempFolder folder;
  auto options = optionsIn(folder, 2.0);
  Sleeper predecessor("0.4");
  auto lock = StateLock::tryAcquire(options.places.lockFile);
  ASSERT_TRUE(lock);
  lock->publish(InstanceGuard::record({predecessor.child.pid(), folder.file("nobody.sock"), ""}));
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
  // Another socket path does not help: the lock decides who owns the state, and it is already
  // held.
  EXPECT_FALSE(InstanceOwner::tryStart(folder.file("s/instance.lock"), folder.file("p.sock")));
  // Readable JSON with the wrong type is answered with a refusal, while 70000 bytes get no answer
  // at all. The request after them shows that the owner still serves, and that an empty list of
  // files is a valid request.
  EXPECT_EQ(LocalSocketClient::request(folder.file("o.sock"), "{\"files\":7}", 2), "refused");
  EXPECT_EQ(LocalSocketClient::request(folder.file("o.sock"), std::string(70000, 'x'), 2), std::nullopt);
  EXPECT_EQ(LocalSocketClient::request(folder.file("o.sock"), "{\"files\":[]}", 2), "ok");
}

}  // namespace
