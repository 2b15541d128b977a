/*
 * Checks the rules that settle whether a launch goes ahead, yields to a running instance or waits
 * for one that is leaving. Environment values and arguments become flags and a process id, decide
 * weighs them against the peers found, and waitForExit does the waiting. Peers, clock and liveness
 * are passed in where the rule allows it, so those tables need no second process. The remaining
 * tests ask about real process ids and cover the text forms of owner records and hand-over
 * requests.
 */
#include "shell/InstanceGuard.h"

#include "shell/InstanceHandOver.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Decision = InstanceGuard::Decision;
using Environment = InstanceGuard::Environment;

// Case is ignored, and blanks and tabs around the value are trimmed, but a line break is not, so
// "1\n" does not count.
TEST(InstanceGuardRule, AllowMultipleValues) {
  struct Case {
    std::optional<std::string> value;
    bool allowed;
  };
  const Case cases[] = {{"1", true}, {"TRUE", true}, {" \tYes\t ", true}, {"0", false},
                        {"", false}, {"1\n", false}, {"no", false},       {std::nullopt, false}};
  for (const auto& c : cases) {
    Environment environment;
    if (c.value) environment["TAMBRELIX_ALLOW_MULTIPLE"] = *c.value;
    EXPECT_EQ(InstanceGuard::allowsMultiple(environment), c.allowed) << c.value.value_or("(unset)");
  }
}

// The whole value must be a positive number that fits 32 bits: 2147483648 is one too many and 12a
// is refused instead of being read as 12. A leading plus is accepted, and a trailing line break is
// not.
TEST(InstanceGuardRule, RelaunchPidValues) {
  struct Case {
    std::optional<std::string> value;
    std::optional<int32_t> pid;
  };
  const Case cases[] = {{"4321", 4321},
                        {" 42\t", 42},
                        {"+7", 7},
                        {"abc", std::nullopt},
                        {"0", std::nullopt},
                        {"-5", std::nullopt},
                        {"", std::nullopt},
                        {"2147483648", std::nullopt},
                        {"12a", std::nullopt},
                        {"42\n", std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    Environment environment;
    if (c.value) environment["TAMBRELIX_RELAUNCH_FROM"] = *c.value;
    EXPECT_EQ(InstanceGuard::relaunchPid(environment), c.pid) << c.value.value_or("(unset)");
  }
}

// An argument with two dashes after the program path makes it a command-line run. Arguments with
// one dash and file paths do not, and the first argument is left out even when it looks like an
// option.
TEST(InstanceGuardRule, CommandLineMode) {
  using Arguments = std::vector<std::string>;
  const std::pair<Arguments, bool> cases[] = {
      {{"/x/TAMBRELIX", "--fx-null-test"}, true},
      {{"/x/TAMBRELIX", "--loop-arm-probe", "/a.wav", "1.0"}, true},
      {{"/x/TAMBRELIX"}, false},
      {{"--program-path-never-counts"}, false},
      {{"/x/TAMBRELIX", "-psn_0_12345", "-NSDocumentRevisionsDebugMode", "YES"}, false},
      {{"/x/TAMBRELIX", "/home/a/Show.tambrelix"}, false},
  };
  for (const auto& [arguments, cli] : cases) EXPECT_EQ(InstanceGuard::isCLIMode(arguments), cli) << arguments.back();
}

TEST(InstanceGuardRule, DecisionTable) {
  const int32_t self = 100;
  struct Case {
    std::vector<int32_t> peers;
    bool allow;
    bool cli;
    std::optional<int32_t> relaunch;
    Decision expected;
  };
  // The own id, 100, is skipped among the peers, and the first other id in list order is chosen,
  // so {300, 200} yields to 300. Allowing several instances or a command-line run goes ahead
  // despite a peer. A predecessor is waited for when it is the one other peer; with {200, 300} and
  // predecessor 200 the launch yields to 300 instead.
  const Case cases[] = {
      {{}, false, false, std::nullopt, Decision::proceed()},
      {{100}, false, false, std::nullopt, Decision::proceed()},
      {{200}, false, false, std::nullopt, Decision::yieldTo(200)},
      {{300, 200}, false, false, std::nullopt, Decision::yieldTo(300)},
      {{100, 200}, false, false, std::nullopt, Decision::yieldTo(200)},
      {{200}, true, false, std::nullopt, Decision::proceed()},
      {{200}, false, true, std::nullopt, Decision::proceed()},
      {{200}, false, false, 200, Decision::waitForPredecessor(200)},
      {{200, 300}, false, false, 200, Decision::yieldTo(300)},
      {{200, 300}, false, false, 300, Decision::yieldTo(200)},
      {{300}, false, false, 200, Decision::yieldTo(300)},
      {{}, false, false, 200, Decision::proceed()},
      {{100}, false, false, 100, Decision::proceed()},
      {{200}, false, false, 100, Decision::yieldTo(200)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(InstanceGuard::decide(c.peers, self, c.allow, c.cli, c.relaunch), c.expected) << "row " << i;
  }
}

// The exit wait under a fake clock that only its sleep advances.
TEST(InstanceGuardRule, WaitForExitKeepsOnlyTheLivingUntilTheDeadline) {
  using namespace std::chrono;
  // The call number counts the liveness questions within a case, starting at 0, so a row can let a
  // process die after a given number of them.
  struct Case {
    std::vector<int32_t> ids;
    double span;
    std::function<bool(int32_t, int call)> alive;
    std::vector<int32_t> remaining;
    double sleptAtLeast;
    double sleptBelow;
  };
  // In the first row the process is alive for calls 0 and 1 and gone at call 2, after 0.1 seconds
  // of sleep. In the third, 200 drops out at once but 300 keeps the wait going to the deadline. An
  // empty list returns without sleeping.
  const Case cases[] = {
      {{200}, 2.0, [](int32_t, int call) { return call < 2; }, {}, 0.1, 0.11},
      {{200}, 2.0, [](int32_t, int) { return true; }, {200}, 2.0, 2.2},
      {{200, 300}, 1.0, [](int32_t pid, int) { return pid == 300; }, {300}, 1.0, 1.2},
      {{}, 2.0, [](int32_t, int) { return true; }, {}, 0, 0.01},
  };
  for (const auto& c : cases) {
    Clock::Date clock{};
    double slept = 0;
    int calls = 0;
    // Seconds held as a double do not convert to the clock's whole ticks by themselves, hence the
    // cast.
    auto until = clock + duration_cast<Clock::Date::duration>(duration<double>(c.span));
    auto result = InstanceGuard::waitForExit(
        c.ids, until, [&] { return clock; },
        [&](double seconds) {
          slept += seconds;
          clock += duration_cast<Clock::Date::duration>(duration<double>(seconds));
        },
        [&](int32_t pid) { return c.alive(pid, calls++); });
    EXPECT_EQ(result, c.remaining);
    // Many short sleeps added up as doubles can fall a hair below the exact sum, so the lower
    // limit gives way by 1e-9. The upper limit catches a wait that runs well past its deadline.
    EXPECT_GE(slept, c.sleptAtLeast - 1e-9);
    EXPECT_LT(slept, c.sleptBelow);
  }
}

TEST(InstanceGuardRule, LivenessOfProcessIds) {
  EXPECT_TRUE(InstanceGuard::isAlive(getpid()));
  EXPECT_FALSE(InstanceGuard::isAlive(2147483640));
  // To kill, id 0 means the caller's own process group, so asking the system about it would
  // succeed. It has to be refused as an id.
  EXPECT_FALSE(InstanceGuard::isAlive(0));
  // Process 1 belongs to root; as another user the refusal (EPERM) still means alive.
  EXPECT_TRUE(InstanceGuard::isAlive(1));
}

// A missing, empty or foreign identifier finds no peers.
TEST(InstanceGuardRule, PeersOnlyForTheOwnIdentifier) {
  EXPECT_TRUE(InstanceGuard::peers(std::nullopt, 100).empty());
  EXPECT_TRUE(InstanceGuard::peers("", 100).empty());
  EXPECT_TRUE(InstanceGuard::peers("fi.quendral.tambrelix.nothing-real", 100).empty());
  // Nobody owns the fresh test home.
  EXPECT_TRUE(InstanceGuard::peers(InstanceGuard::ownBundleIdentifier, 100).empty());
}

TEST(InstanceGuardRule, RecordsAndRequestsSurviveAnyText) {
  // The second peer has no socket and carries the reason instead, which a later launch can show to
  // its user.
  for (const InstanceGuard::Peer& peer : {InstanceGuard::Peer{4321, "/run/user/1/tambrelix-0123.sock", ""},
                                          InstanceGuard::Peer{4321, "", "the socket path is too long"}})
    EXPECT_EQ(InstanceGuard::parseRecord(InstanceGuard::record(peer)), peer);
  // The second path is not UTF-8. It must neither make the encoding fail nor drop out of the list,
  // hence the count of two.
  InstanceHandOver::Request request{{"/a/b.tambrelix", "/c/\xff.tambrelix"}, "token"};
  auto parsed = InstanceHandOver::parse(InstanceHandOver::encode(request));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->files.size(), 2u);
  EXPECT_EQ(parsed->files[0], "/a/b.tambrelix");
  // Broken records give nothing instead of a partial peer: an id that is zero, a string or beyond
  // 32 bits is refused, and so is a record without a socket.
  for (const char* text : {"", "{", "[]", "null", R"({"pid":0,"socket":"x"})", R"({"pid":"1","socket":"x"})",
                           R"({"pid":99999999999,"socket":"x"})", R"({"pid":5})"})
    EXPECT_FALSE(InstanceGuard::parseRecord(text)) << text;
  for (const char* text : {"", "{}", R"({"files":"x"})", R"({"files":[1]})", "\xff\xfe"})
    EXPECT_FALSE(InstanceHandOver::parse(text)) << text;
}

// The program's own path is skipped although its ending fits. Relative names are joined to the
// working folder, the ending must match in case, and a bare .tambrelix is no session.
TEST(InstanceGuardRule, OnlySessionFilesAreHandedOver) {
  auto files = InstanceHandOver::sessionFiles(
      {"/usr/bin/tambrelix.tambrelix", "Show.tambrelix", "/abs/B.tambrelix", "c.TAMBRELIX", "x.wav", ".tambrelix"},
      "/work");
  EXPECT_EQ(files, (std::vector<std::string>{"/work/Show.tambrelix", "/abs/B.tambrelix"}));
  // The first token wins unless it is empty, and then the second is used.
  EXPECT_EQ(InstanceHandOver::activationToken("", "startup"), "startup");
  EXPECT_EQ(InstanceHandOver::activationToken("xdg", "startup"), "xdg");
}

}  // namespace
