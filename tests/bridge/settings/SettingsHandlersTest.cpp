/*
 * Sends the page's settings, device, window, log and file messages through a bridge, and checks
 * the answers together with what they leave behind: stored settings, notifications, files and
 * native calls. The fixture replaces the native services with lambdas that record into its fields,
 * then builds the bridge, so a test reads those fields instead of touching a real window or
 * device. Tests that change something the bridge takes at construction build it again. Recorded
 * calls and notifications add up within a test, so loops over cases clear them each round.
 */
#include "bridge/BridgeFixture.h"

#include "bridge/settings/SettingsHandlers.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "state/RootPolicy.h"
#include "support/FileSizeLimit.h"

namespace {

using json = nlohmann::json;

class SettingsMessages : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    services.revealFile = [this](const std::string& p) { calls.push_back("reveal " + p); };
    services.shareFile = [this](const std::string& p) { calls.push_back("share " + p); };
    services.quickLook = [this](const std::string& p) { calls.push_back("quicklook " + p); };
    services.copyText = [this](const std::string& t) { calls.push_back("copy " + t); };
    services.openURL = [this](const std::string& u) { calls.push_back("open " + u); };
    services.haptic = [this](const std::string& p) { calls.push_back("haptic " + p); };
    // A missing mapping is recorded as "none" and the flag as 1 or 0, so learning without a
    // mapping reads "midi 1 none".
    serviceSet.calls.setMidiCCFilter = [this](bool learn, std::optional<int64_t> mapped) {
      calls.push_back("midi " + std::to_string(learn) + " " + (mapped ? std::to_string(*mapped) : "none"));
    };
    serviceSet.calls.setOutputDevice = [this](const std::optional<std::string>& uid, std::function<void()> done) {
      calls.push_back("device " + uid.value_or("default"));
      // With holdSwitch set, the completion is kept in switchDone and the test decides when the
      // switch ends. Otherwise it runs at once.
      if (holdSwitch)
        switchDone = std::move(done);
      else
        done();
    };
    serviceSet.calls.outputDevices = [] {
      return std::vector<AudioOutputDeviceManager::Device>{{1, "pulse:A", "Speakers"}, {2, "alsa:B", "Card"}};
    };
    serviceSet.calls.deviceSampleRate = [] { return 48000.0; };
    serviceSet.calls.librarySampleRate = [] { return int64_t(44100); };
    services.window = [this] { return window; };
    services.setWindowFrame = [this](const BridgeServices::Rect& r) { frames.push_back(r); };
    // A fixed clock lets the log tests compare whole lines.
    serviceSet.calls.now = [] {
      return std::chrono::system_clock::from_time_t(1714571109);
    };  // 2024-05-01 13:45:09 UTC
    serviceSet.calls.buildStamp = "b7";
    serviceSet.calls.jsErrorLogPath = folder.file("js-errors.log");
    makeBridge();
    // Notifications posted while the bridge was built are dropped, so tests count from zero.
    notifications.clear();
  }

  std::vector<std::string> calls;
  bool holdSwitch = false;
  std::function<void()> switchDone;
  // Empty stands for having no window to resize.
  std::optional<BridgeServices::Window> window;
  std::vector<BridgeServices::Rect> frames;
};

// The page sends the whole settings object back, including keys that only the native side may
// change. Those two keep their stored values whatever the page sends, the other known keys are
// taken, and an unknown key does not make the call fail.
TEST_F(SettingsMessages, SetSettingsKeepsTheNativeOwnedKeys) {
  AppSettings current = settings->settings();
  current.audioOutputDeviceUID = "pulse:A";
  current.exportDropFolderPath = "/drop";
  ASSERT_FALSE(settings->update(current));
  json sent = current.toJson();
  sent["audioOutputDeviceUID"] = "evil";
  sent["exportDropFolderPath"] = "/elsewhere";
  sent["theme"] = "light";
  sent["normalizeExports"] = true;
  sent["unknownKey"] = 1;
  auto answer = call("setSettings", json::array({sent}));
  EXPECT_EQ(answer->result, json(nullptr));
  EXPECT_FALSE(answer->error);
  auto stored = call("getSettings")->result.value();
  EXPECT_EQ(stored["audioOutputDeviceUID"], "pulse:A");
  EXPECT_EQ(stored["exportDropFolderPath"], "/drop");
  EXPECT_EQ(stored["theme"], "light");
  EXPECT_TRUE(NativeBridge::normalizeExportsEnabled);
  // Reading the file itself shows that the change reached the disk and not just the store in
  // memory.
  EXPECT_EQ(AppSettings::fromJson(json::parse(*FileIO::read(settings->filePath()))).theme, "light");
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0]["name"], BridgeNotifications::settingsChanged);
  EXPECT_TRUE(notifications[0]["userInfo"].is_null());
}

// The error answer refuses the call: nothing of it is taken, in memory or on disk.
TEST_F(SettingsMessages, SettingsThatCannotBeStoredAreRefusedAndNotApplied) {
  const struct {
    const char* name;
    bool folderInPlace;  // else a disk with no room left
    const char* reason;
  } cases[] = {
      {"a folder in place of settings.json", true, "settings.json could not be read and is left as it is"},
      {"a full disk", false, "could not write settings.json: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.file(std::string(c.name) + "/settings.json");
    // In the first case, writing a file below settings.json turns that name into a folder. In the
    // second only the parent folder is made, so the size limit is the sole obstacle.
    folder.write(c.folderInPlace ? std::string(c.name) + "/settings.json/inside" : std::string(c.name) + "/other", "x");
    // The assignment below destroys the old store, so the bridge built over it goes first.
    bridge.reset();
    settings = std::make_unique<SettingsStore>(file);
    makeBridge();
    notifications.clear();
    // The flag is static and survives from earlier tests; it is reset so that a refused call which
    // still set it would show.
    NativeBridge::normalizeExportsEnabled = false;
    const std::string theme = settings->settings().theme;
    json sent = settings->settings().toJson();
    // The opposite of the current theme is sent, since sending the same one could not reveal a
    // change that was wrongly applied.
    sent["theme"] = theme == "light" ? "dark" : "light";
    sent["normalizeExports"] = true;
    std::shared_ptr<Answer> answer;
    {
      // The limit lasts only for this block, so it covers the call but not the checks after it. It
      // is optional because the folder case must fail without it.
      std::optional<FileSizeLimit> full;
      if (!c.folderInPlace) full.emplace(16);
      answer = call("setSettings", json::array({sent}));
    }
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(*answer->error, std::string("Your settings could not be saved (") + c.reason + "). Nothing was changed.");
    EXPECT_EQ(settings->settings().theme, theme);
    EXPECT_EQ(call("getSettings")->result.value()["theme"], theme);
    EXPECT_FALSE(NativeBridge::normalizeExportsEnabled);
    EXPECT_TRUE(notifications.empty());
    // Holds for both cases: the first still has a folder there, and the second must not leave a
    // partly written file behind.
    EXPECT_FALSE(FileIO::isRegularFile(file));
  }
}

// Covers a missing argument, arguments that are no object, a field of the wrong type and an object
// that is too large. The last carries a text of 1 << 20 = 1,048,576 letters, so it exceeds 1 MiB
// before its key and quotes are counted.
TEST_F(SettingsMessages, SettingsThatDoNotDecodeAreRefusedAndNothingIsSaved) {
  std::vector<std::string> log;
  Log::setCapture([&](const std::string& line) { log.push_back(line); });
  struct Case {
    json body;
    std::string errorPrefix;
  } cases[] = {
      {json::array(), "Invalid settings"},
      {json::array({json::array({1})}), "Invalid settings"},
      {json::array({"text"}), "Invalid settings"},
      {json::array({{{"theme", 5}}}), "Invalid settings: "},
      {json::array({{{"sortBy", std::string(size_t(1) << 20, 'n')}}}), "Invalid settings: too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto answer = call("setSettings", c.body);
    ASSERT_TRUE(answer->error);
    // rfind from position 0 can match only at the start, so a result of 0 means the error begins
    // with the prefix.
    EXPECT_EQ(answer->error->rfind(c.errorPrefix, 0), 0u) << *answer->error;
    // Bodies of the wrong shape get exactly this text. The other two errors carry a detail after
    // the colon, so only their beginning is compared.
    if (c.errorPrefix == "Invalid settings") {
      EXPECT_EQ(*answer->error, "Invalid settings");
    }
  }
  // The capture writes into a local vector, so it is removed before the assertion below can leave
  // the test early.
  Log::setCapture(nullptr);
  EXPECT_FALSE(FileIO::exists(settings->filePath()));
  EXPECT_TRUE(notifications.empty());
  // Five refusals leave a single line: a failed decode is logged, a refusal as such is not.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("TAMBRELIX: setSettings decode failed: ", 0), 0u);
}

TEST_F(SettingsMessages, OutputDevices) {
  EXPECT_EQ(call("getAudioOutputDevices")->result,
            json::parse(R"({"devices": [{"uid": "pulse:A", "name": "Speakers"}, {"uid": "alsa:B", "name": "Card"}],
                            "current": null, "deviceSampleRate": 48000.0, "librarySampleRate": 44100})"));
  call("setAudioOutputDevice", json::array({"alsa:B"}));
  EXPECT_EQ(settings->settings().audioOutputDeviceUID, "alsa:B");
  EXPECT_EQ(call("getAudioOutputDevices")->result->at("current"), "alsa:B");
  // A number is no device identifier and counts as none: the setting becomes empty and the switch
  // goes to the default device.
  call("setAudioOutputDevice", json::array({7}));
  EXPECT_EQ(settings->settings().audioOutputDeviceUID, std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"device alsa:B", "device default"}));
  EXPECT_TRUE(notifications.empty());
  // The answer waits for the switch to be done.
  holdSwitch = true;
  int answers = 0;
  // Sent with a reply of its own, so that answers can be counted while the switch is still open.
  bridge->receive(message("setAudioOutputDevice", json::array({"pulse:A"})),
                  PageReply([&](const std::optional<json>&, const std::optional<std::string>&) { ++answers; }));
  ASSERT_TRUE(switchDone);
  // The condition is never true, so the main queue runs for the full 0.05 and an answer sent too
  // early would be counted.
  MainQueue::runUntil([] { return false; }, 0.05);
  EXPECT_EQ(answers, 0);
  switchDone();
  EXPECT_TRUE(MainQueue::runUntil([&] { return answers == 1; }, 30));
}

TEST_F(SettingsMessages, StartupNoticesAreHandedOutOnce) {
  // Takes away whatever notices are already waiting, so that the list below holds just the two
  // added here.
  bridge->takePendingStartupNotices();
  bridge->addPendingStartupNotice("one");
  bridge->addPendingStartupNotice("two");
  EXPECT_EQ(call("takeStartupNotices")->result, json::array({"one", "two"}));
  EXPECT_EQ(call("takeStartupNotices")->result, json::array());
}

// Arguments are read by position and each falls back by itself, so one bad value does not spoil
// the others. The numbers 1 and 0 pass as flags, while "yes" and "no" give the defaults, which is
// true for fxTail and false for the other two. Bars are taken whole or not at all: [0.5, "x"]
// becomes an empty list, not [0.5].
TEST_F(SettingsMessages, MenuBarStateTakesDefaultsForMissingOrMistypedPositions) {
  struct Case {
    json body;
    json userInfo;
  } cases[] = {
      {json::array(),
       {{"time", "\u2014"},
        {"kind", ""},
        {"hasPlan", false},
        {"fxTail", true},
        {"bars", json::array()},
        {"tip", ""},
        {"pending", false}}},
      {json::parse(R"(["0:03", "plan", 1, 0, [0.5, 1], "tip", true])"),
       {{"time", "0:03"},
        {"kind", "plan"},
        {"hasPlan", true},
        {"fxTail", false},
        {"bars", {0.5, 1.0}},
        {"tip", "tip"},
        {"pending", true}}},
      {json::parse(R"([3, null, "yes", "no", [0.5, "x"], 4, null])"),
       {{"time", "\u2014"},
        {"kind", ""},
        {"hasPlan", false},
        {"fxTail", true},
        {"bars", json::array()},
        {"tip", ""},
        {"pending", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    notifications.clear();
    EXPECT_EQ(call("menuBarState", c.body)->result, json(nullptr));
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0]["userInfo"], c.userInfo);
  }
}

TEST_F(SettingsMessages, NotificationsOfThemeAndPulse) {
  call("themeApplied", json::array({"light"}));
  call("themeApplied", json::array({1}));
  call("menuBarPulse");
  // Three calls give two notifications, because a theme that is not text posts nothing.
  EXPECT_EQ(notifications,
            (std::vector<json>{{{"name", BridgeNotifications::themeApplied}, {"userInfo", {{"theme", "light"}}}},
                               {{"name", BridgeNotifications::menuBarPulse}, {"userInfo", nullptr}}}));
}

// The arguments are a width, a mode and a minimum that counts only for "delta". From 800, a delta
// of -200 gives 600, which a minimum of 700 raises to 700. An absolute 100 is raised to the
// window's own 480. A width of 2000 is cut to the screen's 1440. A frame at x 800 made 1000 wide
// would end at 1800, so x moves to 1440 - 1000 = 440. Height and y stay as they were.
TEST_F(SettingsMessages, ResizeWindowWidth) {
  BridgeServices::Rect screen{0, 0, 1440, 900};
  struct Case {
    const char* what;
    json body;
    BridgeServices::Rect frame;
    // Empty means the request is ignored: the answer is null and no frame is set.
    std::optional<BridgeServices::Rect> expected;
  } cases[] = {
      {"delta keeps the minimum",
       json::parse(R"([-200, "delta", 700])"),
       {100, 50, 800, 600},
       BridgeServices::Rect{100, 50, 700, 600}},
      {"delta without minimum",
       json::parse(R"([-200, "delta"])"),
       {100, 50, 800, 600},
       BridgeServices::Rect{100, 50, 600, 600}},
      {"absolute is raised to the window's minimum",
       json::parse("[100]"),
       {100, 50, 800, 600},
       BridgeServices::Rect{100, 50, 480, 600}},
      {"absolute ignores position 2",
       json::parse(R"([900, "abs", 2000])"),
       {100, 50, 800, 600},
       BridgeServices::Rect{100, 50, 900, 600}},
      {"wider than the screen is cut and moved left",
       json::parse("[2000]"),
       {300, 50, 800, 600},
       BridgeServices::Rect{0, 50, 1440, 600}},
      {"moved left to stay on the screen",
       json::parse("[1000]"),
       {800, 50, 800, 600},
       BridgeServices::Rect{440, 50, 1000, 600}},
      {"no width", json::parse(R"(["900"])"), {100, 50, 800, 600}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frames.clear();
    window = BridgeServices::Window{c.frame, 480, screen};
    auto answer = call("resizeWindowWidth", c.body);
    if (!c.expected) {
      EXPECT_EQ(answer->result, json(nullptr));
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], *c.expected);
    // The answer gives the width after limits, not the one asked for, along with the width before
    // the change.
    EXPECT_EQ(answer->result, json({{"width", c.expected->width}, {"previous", c.frame.width}}));
  }
  window.reset();
  EXPECT_EQ(call("resizeWindowWidth", json::array({900}))->result, json(nullptr));
  // Here a window exists but the web view is gone, which also yields null.
  window = BridgeServices::Window{{0, 0, 800, 600}, 0, screen};
  bridge->setWebView(nullptr);
  EXPECT_EQ(call("resizeWindowWidth", json::array({900}))->result, json(nullptr));
}

// Each line break character becomes one space, so "\r\n" leaves two spaces before "third" and an
// error cannot spread over several lines. An argument that is not text is logged as "?". The
// second call adds to the file and keeps the first line.
TEST_F(SettingsMessages, ScriptErrorsAreLoggedOneLineEach) {
  call("jsError", json::array({"boom\nsecond line\r\nthird"}));
  call("jsError", json::array({42}));
  EXPECT_EQ(FileIO::read(folder.file("js-errors.log")),
            "2024-05-01 13:45:09 +0000 build b7: boom second line  third\n"
            "2024-05-01 13:45:09 +0000 build b7: ?\n");
}

// appendJsErrorLine takes the old log text and returns the new one without touching a file, so
// both limits can be checked on plain strings.
TEST(JsErrorLog, KeepsTheFirst500CharactersOfAnErrorAndTheLast65536OfTheLog) {
  std::string prefix = "2024-05-01 13:45:09 +0000 build b: ";
  std::string line = SettingsHandlers::appendJsErrorLine("", "2024-05-01 13:45:09 +0000", "b", std::string(1000, 'e'));
  EXPECT_EQ(line, prefix + std::string(500, 'e') + "\n");
  // Characters, not bytes: 600 two-byte letters keep 500 letters.
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += "\xc3\xa4";
  // 500 letters of two bytes make 1000 bytes, and the final 1 is the line break. Cutting by bytes
  // would keep 250 letters and could split one elsewhere.
  EXPECT_EQ(SettingsHandlers::appendJsErrorLine("", "2024-05-01 13:45:09 +0000", "b", accented).size(),
            prefix.size() + 1000 + 1);
  std::string full = std::string(70000, 'o');
  // 70000 old characters already exceed the limit, so the cut comes from the front and the newest
  // line stays whole at the end.
  std::string cut = SettingsHandlers::appendJsErrorLine(full, "2024-05-01 13:45:09 +0000", "b", "x");
  EXPECT_EQ(cut.size(), SettingsHandlers::jsErrorLogLimit);
  EXPECT_EQ(cut.substr(cut.size() - prefix.size() - 2), prefix + "x\n");
}

// The bytes ff and fe cannot occur in UTF-8, so the old content is dropped and the new line stands
// alone instead of following it.
TEST_F(SettingsMessages, AnUnreadableLogStartsANewOne) {
  folder.write("js-errors.log", "\xff\xfe broken");
  call("jsError", json::array({"e"}));
  EXPECT_EQ(FileIO::read(folder.file("js-errors.log")), "2024-05-01 13:45:09 +0000 build b7: e\n");
}

// A path is handed to a native service only if it lies in an admitted root. The one with "/../"
// begins with the root's text but leads out of it, so comparing beginnings would not be enough.
// Refused calls still answer null without an error, so the page sees no difference.
TEST_F(SettingsMessages, FilePresentationsOnlyForAllowedPaths) {
  roots.add(folder.path());
  std::string inside = folder.write("a.wav", "x");
  struct Case {
    const char* name;
    json body;
    // The native calls the message must cause, in order; empty where it is refused or its argument
    // has the wrong type.
    std::vector<std::string> calls;
  } cases[] = {
      {"revealInFinder", json::array({inside}), {"reveal " + inside}},
      {"revealInFinder", json::array({"/etc/passwd"}), {}},
      {"quickLookFile", json::array({inside}), {"quicklook " + inside}},
      {"quickLookFile", json::array({folder.path() + "/../x.wav"}), {}},
      {"shareFile", json::array({inside}), {"share " + inside}},
      {"shareFile", json::array({1}), {}},
      {"copyTextToPasteboard", json::array({"hello"}), {"copy hello"}},
      {"copyTextToPasteboard", json::array({5}), {}},
      {"openReleaseNotes", json::array(), {"open https://www.quendral.com/releases.html#tambrelix"}},
      {"haptic", json::array({"level"}), {"haptic level"}},
      {"haptic", json::array({"Level"}), {"haptic alignment"}},
      {"haptic", json::array(), {"haptic alignment"}},
      {"setMidiCCFilter", json::array({true}), {"midi 1 none"}},
      {"setMidiCCFilter", json::array({0, 64.7}), {"midi 0 64"}},
      {"setMidiCCFilter", json::array({1, "64"}), {"midi 1 none"}},
  };
  // The table also pins how loose arguments are read: haptic names match by exact case and
  // otherwise become "alignment", 64.7 loses its fraction and becomes 64, and the text "64" counts
  // as no mapping.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.body.dump());
    calls.clear();
    auto answer = call(c.name, c.body);
    EXPECT_EQ(answer->result, json(nullptr));
    EXPECT_FALSE(answer->error);
    EXPECT_EQ(calls, c.calls);
  }
  // Without a web view even an admitted file is not shared.
  bridge->setWebView(nullptr);
  calls.clear();
  call("shareFile", json::array({inside}));
  EXPECT_TRUE(calls.empty());
}

// The build is the stamp set by the fixture. The library answer has both lists present though
// empty, and debugLog accepts a first argument that is not text.
TEST_F(SettingsMessages, ApplicationInformation) {
  EXPECT_EQ(call("appInfo")->result, json({{"version", "0.1"}, {"build", "b7"}}));
  EXPECT_EQ(call("appFeatures")->result,
            json({{"preview", false}, {"soundstack", false}, {"commons", false}, {"online", false}}));
  EXPECT_EQ(call("getLibrary")->result, json({{"folders", json::array()}, {"files", json::array()}}));
  EXPECT_EQ(call("debugLog", json::array({1, "x"}))->result, json(nullptr));
}

// The page gets its answer before the user is asked, and everything after that reaches it as
// updateProgress events. Declining is reported the same way, as an event marked failed.
TEST_F(SettingsMessages, InstallUpdateAnswersFirstThenReportsThroughEvents) {
  struct Case {
    bool confirmed;
    std::vector<json> events;
  } cases[] = {
      {false, {{{"name", "updateProgress"}, {"payload", {{"message", "Update available"}, {"failed", true}}}}}},
      {true,
       {{{"name", "updateProgress"}, {"payload", {{"message", "Downloading"}}}},
        {{"name", "updateProgress"}, {"payload", {{"message", "Signature invalid"}, {"failed", true}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.confirmed);
    std::vector<std::string> asked;
    // The lambda holds references to this round's locals, so every round installs a new one.
    services.confirm = [&](const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons) {
      asked = {message, informative, buttons.at(0), buttons.at(1)};
      return c.confirmed;
    };
    // Reports one step and then a failure, to show that only the failure carries the failed mark.
    serviceSet.calls.installUpdate = [](auto progress, auto failed) {
      progress("Downloading");
      failed("Signature invalid");
    };
    // A new web view starts with no recorded events, so the previous round's do not count here.
    webView = std::make_shared<RecordingWebView>();
    makeBridge();
    auto answer = std::make_shared<Answer>();
    bridge->receive(message("installUpdate"), PageReply([&](const auto& result, const auto& error) {
                      // Runs when the reply arrives: if the alert had already been shown, asked
                      // would be filled.
                      EXPECT_TRUE(asked.empty()) << "answered only after the alert";
                      ++answer->count;
                      answer->result = result;
                      answer->error = error;
                    }));
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(asked,
              (std::vector<std::string>{"Install update?", "TAMBRELIX downloads the update, verifies it and restarts.",
                                        "Install & Restart", "Cancel"}));
  }
}

TEST_F(SettingsMessages, TransportFadeConstantsAreSetAtConstructionAndOnSettings) {
  std::vector<double> fades;
  serviceSet.calls.setLoopMatchAutoFade = [&](double seconds) { fades.push_back(seconds); };
  // The hook was set after SetUp had built its bridge, so another is built to catch the value sent
  // at construction. The empty settings object then sends it a second time.
  makeBridge();
  call("setSettings", json::array({json::object()}));
  EXPECT_EQ(fades, (std::vector<double>{0.001, 0.001}));
}

// admitChosenFolder returns the reason for a refusal, or nothing once the folder is admitted.
TEST_F(SettingsMessages, ChosenFoldersThatAreTooBroadAreNotAdmitted) {
  auto expected = roots.roots();  // the render folders the bridge starts with
  EXPECT_EQ(bridge->admitChosenFolder("/"), "too broad a root");
  EXPECT_EQ(bridge->admitChosenFolder(Folders::home()), "too broad a root");
  // Keys and browser profiles are refused with a reason of their own; other hidden folders are
  // the user's to choose.
  const std::string keys = Paths::join(Folders::home(), ".ssh");
  const std::string samples = Paths::join(Folders::home(), ".local/share/Samples");
  // Both folders exist before they are offered, so the refusal of the first cannot come from a
  // missing folder.
  for (const auto& made : {keys, samples}) ASSERT_FALSE(FileIO::createDirectories(made));
  EXPECT_EQ(bridge->admitChosenFolder(keys), RootPolicy::privateMessage);
  EXPECT_EQ(bridge->admitChosenFolder(folder.path()), std::nullopt);
  EXPECT_EQ(bridge->admitChosenFolder(samples), std::nullopt);
  expected.push_back(folder.path());
  expected.push_back(samples);
  // The comparison includes order: admitted folders follow the starting ones in the order they
  // were chosen, and refused ones leave no trace.
  EXPECT_EQ(roots.roots(), expected);
}

}  // namespace
