// The session bus asked from the main thread: the loop never waits for it, and a bus that never
// answers is given up at the limit. Each case runs in a child: GLib keeps a process's one session
// connection, so a hanging bus would stay with the process that tried it.
#include "platform/desktop/SessionBus.h"

#include "platform/files/FileIO.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/MainQueue.h"
#include "support/SilentSessionBus.h"
#include "support/TempFolder.h"
#include "support/TestChild.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* childVariable = "TAMBRELIX_SESSION_BUS_CHILD";

// In the child: a call whose answer must come on the loop (`later`) or at once, with a reply or
// without one.
void ask(bool later, bool expectReply) {
  bool answered = false, replied = false;
  SessionBus::call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                   g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), true, 500,
                   [&](GVariant* reply) {
                     answered = true;
                     replied = reply != nullptr;
                   });
  EXPECT_EQ(answered, !later) << "the call " << (later ? "waited for the bus" : "did not answer at once");
  EXPECT_TRUE(MainQueue::runUntil([&] { return answered; }, 30)) << "no answer after the limit";
  EXPECT_EQ(replied, expectReply);
}

TEST(SessionBus, TheLoopNeverWaitsForTheBusAndABusThatNeverAnswersIsGivenUp) {
  if (const char* mode = std::getenv(childVariable)) {
    const std::string given = mode;
    if (given == "none") unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ask(given != "none", given == "real");
    return;
  }
  SilentSessionBus silent;
  ASSERT_FALSE(silent.address().empty());
  TempFolder runtime;  // no bus socket in it
  // A bus daemon of this test's own.
  ChildProcess daemon;
  std::string error;
  const std::string socket = runtime.file("real-bus");
  ASSERT_TRUE(daemon.start(
      "/usr/bin/dbus-daemon",
      {"--config-file=/usr/share/dbus-1/session.conf", "--address=unix:path=" + socket, "--nofork", "--nopidfile"},
      &error))
      << error;
  ASSERT_TRUE(MainQueue::runUntil([&] { return FileIO::exists(socket); }, 20));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
  };
  const Case cases[] = {
      {"no bus runs", {{childVariable, "none"}, {"XDG_RUNTIME_DIR", runtime.path()}}},
      {"the bus never answers", {{childVariable, "silent"}, {"DBUS_SESSION_BUS_ADDRESS", silent.address()}}},
      {"the bus answers", {{childVariable, "real"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket}}},
  };
  for (const auto& c : cases) {
    const pid_t child = startTestChild("SessionBus.TheLoopNeverWaitsForTheBus*", c.environment);
    ASSERT_GT(child, 0) << c.name;
    const auto status = waitForTestChild(child, 60);
    ASSERT_TRUE(status.has_value()) << c.name << ": the child still ran after 60 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name << ": the child failed (" << *status << ")";
  }
}

}  // namespace
