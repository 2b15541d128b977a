// The real web view with the real bridge: a test page calls native functions and receives
// events. Runs under a virtual display.
#include "bridge/MessageNames.h"
#include "bridge/NativeBridge.h"
#include "bridge/NavigationPolicy.h"
#include "platform/files/FileIO.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "platform/web/BigAnswerGate.h"
#include "platform/web/WebViewHost.h"
#include "support/PageScript.h"
#include "support/TempFolder.h"
#include "support/TestServiceSet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

using json = nlohmann::json;

// call(name, body) records {name, ok, value} or {name, error} in window.results; frames report
// their own results through window.postMessage.
const char* pageHTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>roundtrip</title></head><body>
<script>
window.results = [];
window.events = [];
window.__tambrelixEvent = function (name, payload) { window.events.push({name: name, payload: payload}); };
window.call = function (tag, name, body) {
  var handler = window.webkit && window.webkit.messageHandlers[name];
  if (!handler) { window.results.push({tag: tag, missing: true}); return; }
  handler.postMessage(body).then(
    function (value) { window.results.push({tag: tag, ok: true, value: value === undefined ? null : value}); },
    function (error) { window.results.push({tag: tag, error: String(error && error.message || error)}); });
};
window.addEventListener('message', function (e) { window.results.push(e.data); });
window.sameOrigin = function () {
  var frame = document.createElement('iframe');
  frame.src = 'about:blank';
  document.body.appendChild(frame);
  var w = frame.contentWindow;
  var handler = w.webkit && w.webkit.messageHandlers.appInfo;
  handler.postMessage([]).then(
    function (v) { window.results.push({tag: 'same-origin', ok: true, value: v}); },
    function (e) { window.results.push({tag: 'same-origin', error: String(e && e.message || e)}); });
};
window.otherOrigin = function () {
  var frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.src = 'frame.html';
  document.body.appendChild(frame);
};
</script></body></html>)";

const char* frameHTML = R"(<!doctype html><html><body><script>
var handler = window.webkit && window.webkit.messageHandlers.appInfo;
if (!handler) { parent.postMessage({tag: 'other-origin', missing: true}, '*'); }
else handler.postMessage([]).then(
  function (v) { parent.postMessage({tag: 'other-origin', ok: true, value: v}, '*'); },
  function (e) { parent.postMessage({tag: 'other-origin', error: String(e && e.message || e)}, '*'); });
</script></body></html>)";

// The calling thread's time on a core and waiting for one (from the scheduler's own figures), so a
// stall can be told apart from a busy machine.
struct ThreadTimes {
  double onCore = 0, waitingForCore = 0;
  static ThreadTimes now() {
    std::ifstream file("/proc/self/task/" + std::to_string(gettid()) + "/schedstat");
    long long run = 0, wait = 0;
    file >> run >> wait;
    return {double(run) / 1e9, double(wait) / 1e9};
  }
};

// A main-loop timer every 5 ms: the longest stretch between two of its runs, split into the main
// thread's own work, its wait for a core and what is left (blocking waits).
class MainLoopStallMeter {
 public:
  struct Stretch {
    double wall = 0, ownWork = 0, waitingForCore = 0;
    double blocked() const { return std::max(0.0, wall - ownWork - waitingForCore); }
  };
  MainLoopStallMeter() {
    last_ = {clock::now(), ThreadTimes::now()};
    timer_ = MainQueue::repeating(0.005, [this] {
      Sample sample{clock::now(), ThreadTimes::now()};
      Stretch stretch{std::chrono::duration<double>(sample.at - last_.at).count(),
                      sample.times.onCore - last_.times.onCore,
                      sample.times.waitingForCore - last_.times.waitingForCore};
      if (stretch.wall > longest.wall) longest = stretch;
      last_ = sample;
    });
  }
  ~MainLoopStallMeter() { timer_->cancel(); }
  Stretch longest;

 private:
  using clock = std::chrono::steady_clock;
  struct Sample {
    clock::time_point at;
    ThreadTimes times;
  };
  Sample last_;
  MainQueue::Handle timer_;
};

// A project scan's answer of the given number of files, about 300 bytes of JSON each.
json scannedFiles(int count) {
  json files = json::array();
  for (int i = 0; i < count; ++i) {
    std::string name = "Take " + std::to_string(i) + " \u00e9t\u00e9 \"room\".wav";
    files.push_back(
        {{"name", name},
         {"path", "/home/someone/Projects/Long Project Name/Recordings/Day " + std::to_string(i % 40) + "/" + name},
         {"folderName", "Long Project Name"},
         {"format", "WAV"},
         {"sizeBytes", 1234567 + i},
         {"duration", 12.5 + i / 1000.0},
         {"sampleRate", 48000},
         {"bitDepth", 24},
         {"channels", 2},
         {"modifiedAt", 1700000000.25 + i}});
  }
  return files;
}

class PageRoundTrip : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(WebViewHost::initializeToolkit()); }

  void SetUp() override {
    page = folder.write("page.html", pageHTML);
    folder.write("frame.html", frameHTML);
    settings = std::make_unique<SettingsStore>(folder.file("settings.json"));
    BridgeServices services;
    serviceSet.calls.marketingVersion = "1.2";
    serviceSet.calls.buildStamp = "b42";
    bridge = NativeBridge::create(serviceSet, roots, *settings, services, page);
    // Every handler call is counted, so a refused call provably reached none.
    bridge->addHandler("debugLog", [this](NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
      ++handled;
      reply.value(arguments.list());
    });
    bridge->addHandler("appInfo", [this](NativeBridge&, const PageArguments&, const PageReply& reply) {
      ++handled;
      reply.value({{"version", "1.2"}});
    });
    bridge->addHandler("menuBarPulse", [this](NativeBridge&, const PageArguments&, const PageReply& reply) {
      ++handled;
      reply.value("first");
      reply.value("second");
    });
    bridge->addHandler("haptic", [this](NativeBridge&, const PageArguments&, const PageReply&) { ++handled; });
    bridge->addHandler("themeApplied", [this](NativeBridge&, const PageArguments&, const PageReply& reply) {
      ++handled;
      GlobalQueue::async(GlobalQueue::Priority::utility, [reply] { reply.value("from a worker"); });
    });

    auto& options = hostOptions;
    options.pageFile = page;
    options.messageNames = MessageNames::all();
    options.messageNames.push_back("appinfo");  // reaches the bridge, which knows no such name
    options.onMessage = [this](const PageMessage& message, const PageReply& reply) {
      bridge->receive(message, beforeDelivery ? reply.preparedBy(beforeDelivery) : reply);
    };
    std::string base = folder.path();
    options.allowNavigation = [base](const std::optional<std::string>& url) {
      if (!url) return false;
      if (url->rfind("about:", 0) == 0) return true;
      return url->rfind("file://" + base + "/", 0) == 0;
    };
    options.visible = false;
    host = std::make_shared<WebViewHost>(options);
    bridge->setWebView(host);
    host->loadPage();
    ASSERT_TRUE(MainQueue::runUntil([&] { return host->isUIAlive(); }, 20));
    Log::setCapture([this](const std::string& line) { logLines.push_back(line); });
  }

  void TearDown() override { Log::setCapture(nullptr); }

  std::optional<json> evaluate(const std::string& script, double seconds = 60) {
    return PageScript::value(*host, script, seconds);
  }

  // Waits until the page holds a result with the tag and returns it (null when none came).
  json result(const std::string& tag) {
    json found;
    MainQueue::runUntil(
        [&] {
          auto results = evaluate("window.results");
          if (results && results->is_array())
            for (const auto& entry : *results)
              if (entry.value("tag", "") == tag) found = entry;
          return !found.is_null();
        },
        10);
    return found;
  }

  json call(const std::string& tag, const std::string& name, const std::string& bodyJS) {
    evaluate("window.call(" + json(tag).dump() + ", " + json(name).dump() + ", " + bodyJS + "); 1");
    return result(tag);
  }

  // Run on each answer by the view's delivery, after the bridge's own preparation (none: nothing).
  PageReply::Preparation beforeDelivery;
  TempFolder folder;
  std::string page;
  AllowedRoots roots;
  std::unique_ptr<SettingsStore> settings;
  TestServiceSet serviceSet;
  std::shared_ptr<NativeBridge> bridge;
  WebViewHost::Options hostOptions;
  std::shared_ptr<WebViewHost> host;
  std::atomic<int> handled{0};
  std::vector<std::string> logLines;
};

TEST_F(PageRoundTrip, PositionalArgumentsOfEveryKindArriveAsSent) {
  json sent = json::parse(R"(["text", 1.5, -7, true, false, null, [1, "two"], {"a": {"b": [3]}}, ""])");
  json answer = call("kinds", "debugLog", sent.dump());
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_EQ(answer["value"], sent);
}

TEST_F(PageRoundTrip, AnswersAndErrorsReachThePage) {
  // A listed name that has no handler: once every name has one, the first with its handler taken away.
  std::string unhandled;
  for (const auto& name : MessageNames::all())
    if (unhandled.empty() && !bridge->hasHandler(name)) unhandled = name;
  if (unhandled.empty()) {
    unhandled = MessageNames::all().front();
    bridge->removeHandler(unhandled);
  }
  struct Case {
    const char* name;
    const char* body;
    json expected;  // {"value": ...} or {"error": ...}
  } cases[] = {
      {"appInfo", "{\"not\": \"a list\"}", {{"value", {{"version", "1.2"}}}}},
      {"setSettings", "[[1, 2]]", {{"error", "Invalid settings"}}},
      {"appinfo", "[]", {{"error", "Unknown native function: appinfo"}}},
      {unhandled.c_str(), "[]", {{"error", "not available"}}},
      {"getLibrary", "[]", {{"value", {{"folders", json::array()}, {"files", json::array()}}}}},
      {"menuBarPulse", "[]", {{"value", "first"}}},
      {"haptic", "[]", {{"error", "No answer"}}},
      {"themeApplied", "[]", {{"value", "from a worker"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = call(c.name, c.name, c.body);
    if (c.expected.contains("error"))
      EXPECT_EQ(answer.value("error", ""), c.expected["error"].get<std::string>()) << answer.dump();
    else
      EXPECT_EQ(answer["value"], c.expected["value"]) << answer.dump();
  }
  // One result per call: a second answer never reaches the page.
  auto all = evaluate("window.results.length");
  EXPECT_EQ(all, json(std::size(cases)));
}

// A big answer (a 50,000-file project's scan, 15 MB of JSON) answered on the main thread reaches
// the page as the same value, while the main loop keeps turning: its text is made and parsed
// elsewhere. How long the loop stood still is printed against the 100 ms goal, for a quiet
// machine's judgement; the release entry fails only past ten times the goal, which no machine's
// load reaches but work on the main thread that grows with the answer does.
TEST_F(PageRoundTrip, ABigAnswerReachesThePageWhileTheMainLoopTurns) {
  const json expected = scannedFiles(50000);
  auto answer = std::make_shared<json>(expected);
  ASSERT_GT(answer->dump().size(), 14'500'000u);
  bridge->addHandler("scanFolder", [answer](NativeBridge&, const PageArguments&, const PageReply& reply) {
    reply.value(std::move(*answer));
  });
  std::optional<json> told;
  bridge->addHandler("haptic", [&told](NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
    told = arguments.list();
    reply.null();
  });
  std::optional<MainLoopStallMeter> meter(std::in_place);
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);
  evaluate(R"(var h = window.webkit.messageHandlers;
    h.scanFolder.postMessage(['/p']).then(
      function (v) { window.big = v; h.haptic.postMessage(['value']); },
      function (e) { h.haptic.postMessage(['error', String(e)]); }); 1)");
  ASSERT_TRUE(MainQueue::runUntil([&] { return told.has_value(); }, 120));
  auto longest = meter->longest;
  meter.reset();
  MainThreadGuard::enable(false);
  for (const auto& violation : MainThreadGuard::violations())
    ADD_FAILURE() << "on the main thread: " << violation.place << " (" << violation.count << ")";
  MainThreadGuard::reset();
  std::printf(
      "longest main-loop stretch while a 15 MB answer was delivered: %.0f ms (own work %.0f ms, waiting "
      "for a core %.0f ms, blocked %.0f ms)\n",
      longest.wall * 1e3, longest.ownWork * 1e3, longest.waitingForCore * 1e3, longest.blocked() * 1e3);
  EXPECT_EQ(*told, json::array({"value"}));
  // Reading 15 MB back out of the page is the test's own work, slow on a loaded machine.
  EXPECT_EQ(evaluate("window.big", 300), expected);
  if (std::getenv("TAMBRELIX_TIMING_TESTS")) {
    const double faultLimit = 1.0;
    EXPECT_LE(longest.ownWork, faultLimit);
    EXPECT_LE(longest.blocked(), faultLimit);
  }
}

// Calls the other way: a long body (a page handing back a whole scan) is parsed off the main
// thread and the calls after it wait for it, so handlers hear every call whole and in the order
// sent. Bodies without JSON text, and bodies that look like the extension's own wrapping, arrive
// as they did.
TEST_F(PageRoundTrip, LongAndShortCallsReachTheirHandlerWholeInTheOrderSent) {
  std::vector<json> heard;
  bridge->addHandler("debugLog", [&heard](NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
    heard.push_back(arguments.list());
    reply.null();
  });
  const json files = scannedFiles(3000);
  ASSERT_GT(files.dump().size(), 256u * 1024);
  evaluate("var h = window.webkit.messageHandlers.debugLog, files = " + files.dump() +
           ", cycle = {}; cycle.self = cycle;"
           "h.postMessage(['short 1']); h.postMessage([files]); h.postMessage(['short 2']);"
           "h.postMessage([{'tambrelix-json-body': '[1]', 'tambrelix-body': 2}]); h.postMessage(undefined);"
           "h.postMessage(cycle); h.postMessage([files, 'again']); h.postMessage(['short 3']); 1");
  ASSERT_TRUE(MainQueue::runUntil([&] { return heard.size() == 8; }, 60));
  const std::vector<json> expected = {json::parse(R"(["short 1"])"),
                                      json::array({files}),
                                      json::parse(R"(["short 2"])"),
                                      json::parse(R"([{"tambrelix-json-body": "[1]", "tambrelix-body": 2}])"),
                                      json::array(),
                                      json::array(),
                                      json::array({files, "again"}),
                                      json::parse(R"(["short 3"])")};
  ASSERT_EQ(heard.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(heard[i] == expected[i]) << i << ": " << heard[i].dump().substr(0, 200);
}

// Long answers go apart from their calls' replies: calls answered in another order than asked,
// long and short mixed, each reach their own promise.
TEST_F(PageRoundTrip, LongAndShortAnswersGivenOutOfOrderReachTheirOwnCalls) {
  std::vector<std::pair<int, PageReply>> asked;
  bridge->addHandler("scanFolder", [&asked](NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
    asked.emplace_back(int(arguments.number(0).value_or(0)), reply);
  });
  for (int files : {1500, 1, 2000, 1800})
    evaluate("window.call('files " + std::to_string(files) + "', 'scanFolder', [" + std::to_string(files) + "]); 1");
  ASSERT_TRUE(MainQueue::runUntil([&] { return asked.size() == 4; }, 20));
  ASSERT_GT(scannedFiles(1500).dump().size(), 256u * 1024);
  for (auto it = asked.rbegin(); it != asked.rend(); ++it) it->second.value(scannedFiles(it->first));
  for (int files : {1500, 1, 2000, 1800}) {
    SCOPED_TRACE(files);
    json answer = result("files " + std::to_string(files));
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump().substr(0, 200);
    EXPECT_EQ(answer["value"], scannedFiles(files));
  }
}

// Whole scans (1.4 MB), windows of one and small calls, answered in the order asked, some with
// errors: the page hears them in that order, also while the big ones' preparation is held back.
// An answer given later from a worker may come later.
TEST_F(PageRoundTrip, AnswersBigAndSmallReachThePageInTheOrderGiven) {
  bridge->addHandler("scanFolder", [](NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
    reply.value(scannedFiles(int(arguments.number(0).value_or(0))));
  });
  struct Call {
    const char* name;
    std::string body;
    json expected;  // {"value": ...} or {"error": ...}
  };
  auto scan = [](int files) {
    return Call{"scanFolder", "[" + std::to_string(files) + "]", {{"value", scannedFiles(files)}}};
  };
  const Call app{"appInfo", "[]", {{"value", {{"version", "1.2"}}}}};
  const std::vector<Call> calls = {
      scan(5000), app,
      scan(3),    {"debugLog", "[1, \"x\"]", {{"value", {1, "x"}}}},
      scan(400),  {"setSettings", "[[1, 2]]", {{"error", "Invalid settings"}}},
      scan(5000), scan(300),
      app,        scan(1),
  };
  ASSERT_GT(scannedFiles(5000).dump().size(), 1'400'000u);
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "big answers held back" : "as they come");
    evaluate("window.results = []; 1");
    BigAnswerGate gate;
    if (held) beforeDelivery = gate.preparation();
    std::string asking;
    for (size_t i = 0; i < calls.size(); ++i)
      asking += "window.call(" + json(std::to_string(i)).dump() + ", " + json(calls[i].name).dump() + ", " +
                calls[i].body + ");\n";
    evaluate(asking + "1");
    if (held) {
      ASSERT_TRUE(MainQueue::runUntil([&] { return gate.held() > 0; }, 30));
      MainQueue::runFor(0.2);
      gate.letGo();
      beforeDelivery = nullptr;
    }
    ASSERT_TRUE(MainQueue::runUntil([&] { return evaluate("window.results.length") >= json(calls.size()); }, 60));
    MainQueue::runFor(0.1);  // time for an answer that would come twice
    json heard = evaluate("window.results").value_or(json());
    ASSERT_EQ(heard.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(std::to_string(i) + " " + calls[i].name + calls[i].body);
      EXPECT_EQ(heard[i].value("tag", ""), std::to_string(i)) << "heard out of the order given";
      const json& answer = heard[i];
      if (calls[i].expected.contains("error"))
        EXPECT_EQ(answer.value("error", ""), calls[i].expected["error"]);
      else
        EXPECT_TRUE(answer.value("value", json()) == calls[i].expected["value"]) << answer.dump().substr(0, 200);
    }
  }
}

TEST_F(PageRoundTrip, CallsFromSubFramesAreRefusedAndReachNoHandler) {
  evaluate("window.sameOrigin(); window.otherOrigin(); 1");
  for (const char* tag : {"same-origin", "other-origin"}) {
    SCOPED_TRACE(tag);
    json answer = result(tag);
    EXPECT_EQ(answer.value("error", ""), "FRAME_NOT_ALLOWED") << answer.dump();
  }
  EXPECT_EQ(handled.load(), 0);
  int refusals = 0;
  for (const auto& line : logLines)
    if (line == "TAMBRELIX: bridge call 'appInfo' from an unexpected frame ignored") ++refusals;
  EXPECT_EQ(refusals, 2);
}

// Without the extension nothing tells a sub-frame from the page, so the page gets no handler
// at all rather than handlers every frame could reach.
TEST_F(PageRoundTrip, WithoutTheExtensionNoHandlerIsInstalled) {
  hostOptions.webExtensionFolder = folder.path();  // holds no extension
  host = std::make_shared<WebViewHost>(hostOptions);
  bridge->setWebView(host);
  host->loadPage();
  ASSERT_TRUE(MainQueue::runUntil([&] { return host->isUIAlive(); }, 20));
  evaluate("window.otherOrigin(); 1");
  for (const char* tag : {"main", "other-origin"}) {
    json answer = tag == std::string("main") ? call(tag, "appInfo", "[]") : result(tag);
    EXPECT_EQ(answer.value("missing", false), true) << tag << answer.dump();
  }
  EXPECT_EQ(handled.load(), 0);
  EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                      "TAMBRELIX: web-process extension not found; no page message handler is installed"),
            logLines.end());
}

TEST_F(PageRoundTrip, MainFrameShowingAnotherFileIsRefused) {
  std::string other = folder.write("other.html", pageHTML);
  host->loadURL("file://" + other);
  ASSERT_TRUE(MainQueue::runUntil([&] { return host->isUIAlive() && host->currentURL() == "file://" + other; }, 20));
  // The view's address changes before the old document goes: the call is made once the new one
  // has loaded, or its answer would go to a page that is no longer there.
  const json loaded = json::array({"file://" + other, "complete"});
  ASSERT_TRUE(MainQueue::runUntil(
      [&] { return evaluate("[String(window.location.href), document.readyState]") == loaded; }, 20));
  json answer = call("elsewhere", "appInfo", "[]");
  ASSERT_TRUE(answer.is_object()) << "no answer";
  EXPECT_EQ(answer.value("error", ""), "FRAME_NOT_ALLOWED") << answer.dump();
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(PageRoundTrip, ARefusedNavigationStaysOnThePageAndIsLogged) {
  evaluate("window.location.href = 'https://example.invalid/a/b.html'; 1");
  ASSERT_TRUE(MainQueue::runUntil(
      [&] {
        return std::find(logLines.begin(), logLines.end(), "TAMBRELIX: blocked navigation (https:b.html)") !=
               logLines.end();
      },
      10));
  EXPECT_EQ(call("after", "appInfo", "[]").value("ok", false), true);
}

// A content process that keeps dying: three reloads within a minute, then the page stays dead.
TEST_F(PageRoundTrip, TheFourthCrashInAMinuteLeavesThePageDead) {
  for (int crash = 1; crash <= 3; ++crash) {
    host->terminateContentProcess();
    ASSERT_TRUE(MainQueue::runUntil([&] { return host->isUIAlive(); }, 20)) << crash;
  }
  host->terminateContentProcess();
  MainQueue::runFor(1.0);
  EXPECT_FALSE(host->isUIAlive());
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "TAMBRELIX: web content process terminated (4 in 60 s)"),
            logLines.end());
}

TEST_F(PageRoundTrip, EventsReachThePageHookInOrder) {
  bridge->emit("libraryChanged", {{"name", "Drums"}, {"path", "/x/Drums"}});
  bridge->emit("projectsChanged", json::object());
  json events;
  MainQueue::runUntil(
      [&] {
        events = evaluate("window.events").value_or(json());
        return events.is_array() && events.size() == 2;
      },
      10);
  EXPECT_EQ(events, json::parse(R"([{"name": "libraryChanged", "payload": {"name": "Drums", "path": "/x/Drums"}},
                                    {"name": "projectsChanged", "payload": {}}])"));
}

}  // namespace
