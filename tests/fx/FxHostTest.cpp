/*
 * Runs effect hosting against installed LV2 test plug-ins, a real limiter and child processes. The
 * first tests cover the catalog and the creation of units, including a host that answers late or
 * not at all. Scanning and verification are then driven through shell scripts that play the child,
 * so that crashes, hangs and bad output can be produced at will, and once through the real
 * executable. The last tests run the verification steps and the editor watchdog directly. Plug-in
 * lookup depends on LV2_PATH, which a global environment sets before the first test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fx/FXCatalogProbe.h"
#include "fx/FXOfflineRenderer.h"
#include "fx/FXPluginCatalog.h"
#include "fx/FXStateCoding.h"
#include "fx/FXVerify.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/plugins/PluginHost.h"
#include "platform/processes/ChildProcess.h"
#include "platform/queues/Log.h"
#include "support/PassThroughUnit.h"

namespace {
// The final argument 1 overwrites a value inherited from the shell, so the plug-ins found do not
// depend on who starts the tests.
struct Lv2PathEnvironment : ::testing::Environment {
  void SetUp() override { setenv("LV2_PATH", TAMBRELIX_TEST_LV2_PATH, 1); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* hostLv2Environment = ::testing::AddGlobalTestEnvironment(new Lv2PathEnvironment);

// Matches the exact name and returns the first hit in discovery order; nullopt lets a test report
// that a plug-in is not installed.
std::optional<PluginComponent> hostComponentNamed(const std::string& name) {
  for (const auto& c : PluginHost::components())
    if (c.name == name) return c;
  return std::nullopt;
}

const std::string hostDelayId = "61756678.64656c79.6170706c";
}  // namespace

TEST(FXPluginCatalog, ListsStereoEffectsOnlyOncePerIdentifier) {
  auto list = FXPluginCatalog::listEffectPlugins();
  auto has = [&](const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.name == name; });
  };
  EXPECT_TRUE(has("AUDelay"));
  EXPECT_TRUE(has("Test Latency"));
  EXPECT_FALSE(has("Test Mono Gain"));     // mono only
  EXPECT_FALSE(has("Test Stereo Meter"));  // stereo, but a meter
  EXPECT_FALSE(has("Test Stereo Instrument"));
  auto text = FXPluginCatalog::encodeList(list);
  EXPECT_EQ(FXPluginCatalog::decodeList(text), list);

  PluginComponent v2{{1, 2, 3}, "B", "M", "1", false, false, false, true};
  PluginComponent v3 = v2;
  v3.isV3 = true;
  // Sorted by name, "a" would come before "B" and the two merged entries would change places.
  PluginComponent other{{1, 2, 4}, "a", "m", "1", false, false, false, true};
  auto merged = FXPluginCatalog::listFrom({v2, other, v3});
  ASSERT_EQ(merged.size(), 2u);
  // The version-3 record replaces the first in place; "m" and "M" compare the same, so the
  // discovery order stays without looking at the names.
  EXPECT_EQ(merged[0].identifier, "00000001.00000002.00000003");
  EXPECT_TRUE(merged[0].isV3);
  EXPECT_EQ(merged[1].identifier, "00000001.00000002.00000004");
}

TEST(FXPluginCatalog, VerifiedResourceFormat) {
  // An object without an identifier is merely skipped, but an element that is no object voids the
  // whole list, and so does a root that is an array.
  EXPECT_EQ(FXPluginCatalog::parseVerified(R"({"verified":[{"identifier":"a"},{"x":1}]})"), std::set<std::string>{"a"});
  EXPECT_TRUE(FXPluginCatalog::parseVerified(R"({"verified":[{"identifier":"a"}, 3]})").empty());
  EXPECT_TRUE(FXPluginCatalog::parseVerified("[]").empty());
  // The record has every key except supportsStereo; one missing key makes the whole list
  // unreadable.
  EXPECT_FALSE(FXPluginCatalog::decodeList(R"([{"identifier":"a","name":"n","manufacturerName":"m",
    "versionString":"v","isV3":false,"hasCustomView":true,"passesAUVal":true}])"));
}

// The shipped list lies where the catalog looks for it: share/tambrelix beside the executable's
// folder, in the build tree as in an installation.
TEST(FXPluginCatalog, ShippedVerifiedListIsFoundBesideTheExecutable) {
  const auto& verified = FXPluginCatalog::verifiedIdentifiers();
  EXPECT_TRUE(verified.count(hostDelayId));
  EXPECT_TRUE(verified.count("61756678.8ad63d4f.6c763220")) << "x42-dpl Digital Peak Limiter";
}

TEST(PluginHost, Lv2SubtypesAreStableAndResolveCollisions) {
  EXPECT_EQ(PluginHost::lv2SubtypeHash("urn:a"), PluginHost::lv2SubtypeHash("urn:a"));
  // The same URI twice stands for two URIs whose hashes collide.
  auto codes = PluginHost::lv2Subtypes({"urn:a", "urn:a", "urn:b"});
  // A collision is settled by counting up: the later entry takes the next number, while "urn:b"
  // keeps its plain hash.
  EXPECT_EQ(codes[1], codes[0] + 1);
  EXPECT_EQ(codes[2], PluginHost::lv2SubtypeHash("urn:b"));
}

TEST(FXOfflineRenderer, InstantiationOutcomes) {
  using Completion = PluginHost::Completion;
  struct Case {
    const char* name;
    std::string identifier;
    // Left null, the renderer uses its default host, as the "loads" case shows; otherwise the
    // function decides when and how the completion is called.
    std::function<void(const ComponentCode&, Completion)> host;
    std::string expected;  // error text, "" for a unit
  };
  // The outcomes run from a text with two fields instead of three, through a well-formed but
  // unknown code and a host's own error text, to a host that keeps silent until the time limit.
  std::vector<Case> cases = {
      {"invalid", "61756678.64656c79", nullptr, "Invalid plugin identifier: 61756678.64656c79"},
      {"not installed", "00000001.00000002.00000003", nullptr, "Plugin not available: 00000001.00000002.00000003"},
      {"platform error", hostDelayId, [](const ComponentCode&, Completion c) { c(nullptr, "boom"); }, "boom"},
      {"never answers", hostDelayId, [](const ComponentCode&, Completion) {},
       "Plugin instantiation timed out: " + hostDelayId},
      {"loads", hostDelayId, nullptr, ""},
  };
  for (const auto& c : cases) {
    try {
      auto unit =
          FXOfflineRenderer::instantiateSynchronously({c.identifier, std::nullopt, false, nullptr}, c.host, 0.3);
      // Reached only when nothing was thrown, so a case that expects an error fails here, its text
      // being compared with "".
      EXPECT_EQ(c.expected, "") << c.name;
      EXPECT_EQ(unit->code().identifier(), c.identifier) << c.name;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.expected) << c.name;
    }
  }
}

// The caller gives up after 0.05 s and the completion arrives from another thread at about 0.3 s,
// carrying a finished unit. By then the waiting call has unwound, so the completion must not touch
// anything that lived on its stack.
TEST(FXOfflineRenderer, LateCompletionIsDropped) {
  std::thread late;
  auto host = [&](const ComponentCode& code, PluginHost::Completion c) {
    // Code and completion are copied into the thread because the host function returns at once,
    // long before they are used.
    late = std::thread([code, c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::string error;
      c(PluginHost::create(code, &error), std::nullopt);
    });
  };
  EXPECT_THROW(FXOfflineRenderer::instantiateSynchronously({hostDelayId, std::nullopt, false, nullptr}, host, 0.05),
               RenderFailure);
  // Waits until the late completion has really run; destroying a thread that is still joinable
  // would also terminate the process.
  late.join();
}

TEST(Lv2Hosting, ReportedLatencyOfTestPluginAndARealLimiter) {
  auto test = hostComponentNamed("Test Latency");
  ASSERT_TRUE(test);
  std::string error;
  auto unit = PluginHost::create(test->code, &error);
  ASSERT_TRUE(unit) << error;
  ASSERT_TRUE(unit->prepare(48000, 1024, 2));
  // The plug-in reports 64 frames, which at 48000 Hz is about 1.33 ms.
  EXPECT_DOUBLE_EQ(unit->latencySeconds(), 64.0 / 48000);
  // A unit that accepted two channels must still refuse a single one.
  EXPECT_FALSE(unit->prepare(48000, 1024, 1));

  auto limiter = hostComponentNamed("x42-dpl - Digital Peak Limiter Stereo");
  // Either limiter will do, since the check below asks only for a latency above zero and not for a
  // certain figure.
  if (!limiter) limiter = hostComponentNamed("Fast Lookahead limiter");
  ASSERT_TRUE(limiter) << "no LV2 limiter installed";
  auto real = PluginHost::create(limiter->code, &error);
  ASSERT_TRUE(real) << error;
  ASSERT_TRUE(real->prepare(44100, 1024, 2));
  EXPECT_GT(real->latencySeconds(), 0);
}

TEST(Lv2Hosting, StateRoundTripThroughStateCoding) {
  auto limiter = hostComponentNamed("x42-dpl - Digital Peak Limiter Stereo");
  ASSERT_TRUE(limiter);
  std::string error;
  auto a = PluginHost::create(limiter->code, &error);
  ASSERT_TRUE(a);
  auto params = a->parameters();
  ASSERT_FALSE(params.empty());
  const auto& p = params.front();
  // A quarter of the way up the range: -10 to 10, for example, gives -5. The target is valid
  // whatever limits the plug-in declares.
  float target = p.minValue + (p.maxValue - p.minValue) * 0.25f;
  ASSERT_TRUE(a->setParameterValue(p.address, target));
  auto text = FXStateCoding::encode(a->fullState());
  ASSERT_TRUE(text);
  // A second, fresh instance receives the state, so the value checked at the end can only have
  // come through the encoded text.
  auto b = PluginHost::create(limiter->code, &error);
  auto state = FXStateCoding::decode(text);
  ASSERT_TRUE(state);
  EXPECT_TRUE(b->setFullState(*state));
  EXPECT_FLOAT_EQ(*b->parameterValue(p.address), target);
}

TEST(FXCatalogProbe, ChildOutcomes) {
  struct Case {
    const char* name;
    std::string script;
    double limit;
    std::string expected;  // "plugins:N", "failed:<message>", "timedOut"
  };
  // Holds every key the decoder asks for; "missing key" below shows that an identifier alone is
  // refused.
  std::string record =
      R"({"identifier":"a","name":"n","manufacturerName":"m","versionString":"v","isV3":false,"hasCustomView":true,"passesAUVal":true,"supportsStereo":true})";
  // The large case writes 3000 records in the loop and one after it, about 440 KB, far beyond the
  // usual 64 KiB of a Linux pipe. The parent has to read while the child runs, or the child would
  // block on writing until the limit. The last case ignores SIGTERM, so its end cannot depend on
  // the child's cooperation.
  std::vector<Case> cases = {
      {"empty list", "printf '[]'", 5, "plugins:0"},
      {"missing key", R"(printf '[{"identifier":"a"}]')", 5, "failed:scan process returned unreadable data"},
      {"exit 3", "exit 3", 5, "failed:scan process exited 3"},
      {"no output", "true", 5, "failed:scan process returned unreadable data"},
      {"more than a pipe holds",
       "printf '['; i=0; while [ $i -lt 3000 ]; do printf '" + record + ",'; i=$((i+1)); done; printf '" + record +
           "]'",
       20, "plugins:3001"},
      {"ignores termination", "trap '' TERM; sleep 30", 0.3, "timedOut"},
  };
  for (const auto& c : cases) {
    FXCatalogProbe::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", c.script};
    options.limitSeconds = c.limit;
    auto result = FXCatalogProbe::scan(options);
    std::string got;
    // Folds the three alternatives of the result into one string, so a mismatch prints the outcome
    // that actually came.
    if (auto* list = std::get_if<std::vector<FXPluginCatalog::Plugin>>(&result))
      got = "plugins:" + std::to_string(list->size());
    else if (auto* failed = std::get_if<FXCatalogProbe::Failed>(&result))
      got = "failed:" + failed->message;
    else
      got = "timedOut";
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FXVerify, OutcomeOfAChild) {
  FXPluginCatalog::Plugin plugin{"id", "P", "M", "1", false, true, true, true};
  struct Case {
    const char* name;
    std::string script;
    bool passed;
    std::string step, detail;
  };
  // The failed step comes from the child's output: in "crash" and "hang" it is the last step
  // announced, and "?" stands for none. The detail is the text after FAIL if there is such a line,
  // otherwise the signal, the exit status or the time limit. "kill -SEGV $$" hits the shell
  // itself, so the parent sees a death by signal 11. The Finnish texts are compared literally.
  std::vector<Case> cases = {
      {"passes", "echo 'step load'; echo 'step load ok'", true, "", ""},
      {"fail line", "echo 'step load'; echo 'step load ok'; echo 'step offline'; echo 'FAIL offline: buffer'; exit 2",
       false, "offline", "offline: buffer"},
      {"crash", "echo 'step live'; kill -SEGV $$", false, "live", "KAATUI signaaliin 11"},
      {"exit without line", "exit 5", false, "?", "exit 5"},
      {"hang", "echo 'step view'; sleep 30", false, "view", "aikakatkaisu 1 s (jumi)"},
  };
  for (const auto& c : cases) {
    FXVerify::ChildOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", c.script};
    options.limitSeconds = 1;
    auto o = FXVerify::verifyInChild(plugin, options);
    EXPECT_EQ(o.passed, c.passed) << c.name;
    EXPECT_EQ(o.failedStep.value_or(""), c.step) << c.name;
    EXPECT_EQ(o.detail, c.detail) << c.name;
  }
}

// The child's steps on a real plug-in: an offline render of the written test file, a live
// engine run, and no claim about an editor that was never opened.
TEST(FXVerify, StepsOfARealChild) {
  auto latency = hostComponentNamed("Test Latency");
  ASSERT_TRUE(latency);
  ChildProcess child;
  std::string error;
  // The child sees only the test bundle, so it does not spend its load time on the system's.
  std::string path = TAMBRELIX_TEST_LV2_PATH;
  setenv("LV2_PATH", path.substr(0, path.find(':')).c_str(), 1);
  // Without a display the view step opens no editor and says so.
  const char* display = std::getenv("DISPLAY");
  // Copied because unsetenv may invalidate the pointer from getenv; afterwards the pointer only
  // tells whether the variable was set.
  std::string displayValue = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  bool started = child.start(TAMBRELIX_EXECUTABLE, {"--fx-verify-one", latency->code.identifier()}, &error);
  // The child received its environment at start, so the parent can restore these at once, before
  // an assertion could leave the test with them changed.
  if (display) setenv("DISPLAY", displayValue.c_str(), 1);
  setenv("LV2_PATH", TAMBRELIX_TEST_LV2_PATH, 1);
  ASSERT_TRUE(started) << error;
  // Polls up to 600 times at 100 ms, which gives the child about 60 seconds.
  for (int i = 0; i < 600 && child.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(child.isRunning());
  EXPECT_EQ(child.exitStatus(), 0);
  // The whole output is compared, so adding, renaming or reordering a step needs a change here as
  // well.
  EXPECT_EQ(child.collectOutput(),
            "step load\nstep load ok\n"
            "step offline\noffline peak 0.500\nstep offline ok\n"
            "step live\nstep live ok\n"
            "step bypass\nstep bypass ok\n"
            "step state\nstep state ok\n"
            "step view\nview: not checked (cannot open a display)\nstep view ok\n");
  auto base = Folders::temporaryBase();
  ASSERT_TRUE(base);
  // The file name carries the child's process id, which lets the parent name the very file that
  // must be gone.
  EXPECT_FALSE(FileIO::exists(*base + "/fx-verify-" + std::to_string(child.pid()) + ".wav")) << "test file left";
}

TEST(FXVerify, FilterSelection) {
  std::vector<FXPluginCatalog::Plugin> all = {{"61756678.64656c79.6170706c", "AUDelay", "TAMBRELIX", "1"},
                                              {"x.y.z", "Limiter", "x42", "1"}};
  // The filter matches a manufacturer as well as a full identifier; without a filter everything is
  // kept, and an unknown text selects nothing.
  EXPECT_EQ(FXVerify::select(all, std::string("TAMBRELIX")).size(), 1u);
  EXPECT_EQ(FXVerify::select(all, std::string("x.y.z"))[0].name, "Limiter");
  EXPECT_EQ(FXVerify::select(all, std::nullopt).size(), 2u);
  EXPECT_TRUE(FXVerify::select(all, std::string("nothing")).empty());
}

// A unit without state that counts how often its processing state is cleared.
class CountingUnit : public PassThroughUnit {
 public:
  // Atomic because kernels may be reset on the render thread while the test thread reads the
  // count.
  std::atomic<int> resets{0};
  ComponentCode code() const override { return {0x61756678, 0x636e7472, 0x74657374}; }
  std::optional<PlistValue> fullState() override { return std::nullopt; }
  bool setFullState(const PlistValue&) override { return false; }

 protected:
  // Keeps a plain reference to the unit, which must therefore outlive its kernels. The count sits
  // in the unit so that it adds up across kernels.
  struct CountingKernel : PassThroughUnit::Kernel {
    CountingKernel(CountingUnit& unit, double rate, int frames, int count) : Kernel(rate, frames, count), owner(unit) {}
    void reset() override { ++owner.resets; }
    CountingUnit& owner;
  };
  // The previous kernel is ignored: there is no processing state to carry over.
  std::shared_ptr<PluginInstance::Kernel> createKernel(double rate, int frames, int count,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override {
    return std::make_shared<CountingKernel>(*this, rate, frames, count);
  }
};

// The live step resets the unit twenty times around a pause of the engine and ten times while it
// keeps rendering, and the steps after it still pass.
TEST(FXVerify, LiveStepResetsPausedAndRunning) {
  auto unit = std::make_shared<CountingUnit>();
  const char* display = std::getenv("DISPLAY");
  const std::string displayValue = display ? display : "";
  unsetenv("DISPLAY");
  // The steps report on standard output. The capture must end before the expectations, which print
  // the collected text on failure.
  testing::internal::CaptureStdout();
  const int status = FXVerify::runUnitSteps(unit, "counting");
  const std::string out = testing::internal::GetCapturedStdout();
  if (display) setenv("DISPLAY", displayValue.c_str(), 1);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(unit->resets.load(), 30) << out;
  // Position 0 means the output has to begin with exactly these lines. What follows "step state"
  // is left open.
  EXPECT_EQ(out.find("step live\nstep live ok\nstep bypass\nstep bypass ok\nstep state\n"), 0u) << out;
}

// An editor that never comes ends the child with the view step's failure; one that comes in time
// lets it go on.
TEST(FXVerify, ViewWatchdogEndsAChildWhoseEditorNeverCame) {
  // This style starts the test program afresh for the child instead of continuing in a plain fork,
  // which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Death tests match only standard error, so dup2 sends standard output there. The watchdog is
  // due after 0.1 s and the sleep lasts 5 s; if it did not fire, the child would exit with 0
  // instead of 2.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        FXVerify::ViewWatchdog watchdog(0.1);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "FAIL view: editori ei vastannut 10 s");
  // Sleeping 300 ms, three times the watchdog's limit, shows that disarming holds: a late firing
  // would replace exit status 0. The empty pattern accepts any output.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        FXVerify::ViewWatchdog watchdog(0.1);
        watchdog.disarm();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
