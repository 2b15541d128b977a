/*
 * Follows an event from BridgeEvents::emit to the script handed to the page. The name and payload
 * become one JSON envelope, which is embedded as a string literal in a fixed script and delivered
 * later on the main queue. Because emit returns before delivery, the tests run the queue until the
 * expected scripts, or a marker queued behind them, have come through. They check that content
 * survives, that order is kept across threads, and that events which cannot be sent are dropped.
 */
#include "state/BridgeEvents.h"

#include "platform/formats/PathText.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>
#include <thread>

using nlohmann::json;

namespace {

// Takes the envelope back out of a delivered script, as the page's JSON.parse would.
json envelopeOf(const std::string& script) {
  // Head and tail repeat the script's frame character for character, so a change to the frame has
  // to be made here too.
  const std::string head = "window.__tambrelixEvent && (function(){\n  var e = JSON.parse(";
  const std::string tail = ");\n  window.__tambrelixEvent(e.name, e.payload);\n})();";
  EXPECT_EQ(script.substr(0, head.size()), head);
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
  EXPECT_EQ(literal.find('\n'), std::string::npos) << "a raw newline would end the script's line";
  // The first parse undoes the string literal, the second reads the envelope inside it.
  return json::parse(json::parse(literal).get<std::string>());
}

}  // namespace

TEST(BridgeEvents, DeliversNameAndPayloadUnchanged) {
  auto view = std::make_shared<RecordingWebView>();
  // Quotes, backslashes and newlines would end or distort a string literal if left unescaped, and
  // U+2028 counts as a line end in older JavaScript.
  json payload = {{"text", "quote \" backslash \\ newline \n tab \t \xC3\xA9 </script> \u2028"},
                  {"n", 1.5},
                  {"list", {true, nullptr}}};
  BridgeEvents::emit(view, "appNotice", payload);
  BridgeEvents::emit(view, "menuUndo", nullptr);
  ASSERT_TRUE(MainQueue::runUntil([&] { return view->scripts().size() == 2; }, 5));
  json first = envelopeOf(view->scripts()[0]);
  EXPECT_EQ(first["name"], "appNotice");
  EXPECT_EQ(first["payload"], payload);
  // A null payload still appears as a key in the envelope, so the page can read it like any other.
  EXPECT_EQ(envelopeOf(view->scripts()[1]), (json{{"name", "menuUndo"}, {"payload", nullptr}}));
}

TEST(BridgeEvents, PayloadsJsonCannotCarryAreDroppedWithALogLine) {
  std::vector<std::string> lines;
  Log::setCapture([&](const std::string& line) { lines.push_back(line); });
  auto view = std::make_shared<RecordingWebView>();
  // The JSON library writes NaN as null without complaint, so this has to be noticed before
  // dumping.
  BridgeEvents::emit(view, "scanProgress", {{"done", std::nan("")}});
  BridgeEvents::emit(nullptr, "libraryChanged", json::object());
  // Capture ends straight after the two calls, so the line must be logged within emit itself. The
  // missing view produces no line.
  Log::setCapture(nullptr);
  bool drained = false;
  // Nothing is expected to arrive, so there is no script to wait for; the marker shows that
  // anything queued earlier has had its turn.
  MainQueue::async([&] { drained = true; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return drained; }, 10));
  EXPECT_TRUE(view->scripts().empty());
  EXPECT_EQ(lines, (std::vector<std::string>{"TAMBRELIX: BridgeEvents.emit - failed to encode event 'scanProgress'"}));
}

// A path that is not UTF-8 goes in the escape form the page hands back, keys included; one
// already in that form stays as it is.
TEST(BridgeEvents, TextsThatAreNotUtf8GoInTheEscapeForm) {
  auto view = std::make_shared<RecordingWebView>();
  const std::string odd = "/s/caf\xA9.wav";
  const std::string escaped = PathText::toJson(odd);
  BridgeEvents::emit(view, "finderDrop", {{"path", odd}, {"paths", {odd, escaped}}, {odd, 1}});
  ASSERT_TRUE(MainQueue::runUntil([&] { return view->scripts().size() == 1; }, 5));
  EXPECT_EQ(envelopeOf(view->scripts()[0])["payload"],
            (json{{"path", escaped}, {"paths", {escaped, escaped}}, {escaped, 1}}));
}

TEST(BridgeEvents, DeliveryIsAlwaysLaterAndInOrder) {
  auto view = std::make_shared<RecordingWebView>();
  // The 99 cannot be mistaken for the expected 0 if the block never runs.
  size_t seenInside = 99;
  MainQueue::async([&] {
    BridgeEvents::emit(view, "first", 1);
    seenInside = view->scripts().size();
  });
  std::thread worker([&] {
    for (int i = 2; i <= 4; ++i) BridgeEvents::emit(view, "n" + std::to_string(i), i);
  });
  // The main queue is run only after this join, so an emit that waited for the main queue would
  // hang here.
  worker.join();
  ASSERT_TRUE(MainQueue::runUntil([&] { return view->scripts().size() == 4; }, 5));
  EXPECT_EQ(seenInside, 0u);
  std::vector<json> payloads;
  for (const auto& s : view->scripts()) payloads.push_back(envelopeOf(s)["payload"]);
  // The worker's three arrive in the order it made them.
  std::vector<json> fromWorker;
  for (const auto& p : payloads) {
    // The payload 1 belongs to "first"; its place among the worker's events is not checked.
    if (p != 1) fromWorker.push_back(p);
  }
  EXPECT_EQ(fromWorker, (std::vector<json>{2, 3, 4}));
}

// A big payload sent from the main thread has its script made off it; it still arrives between
// the events sent before and after it, as the same script.
TEST(BridgeEvents, ABigPayloadKeepsItsPlaceAndItsScript) {
  auto view = std::make_shared<RecordingWebView>();
  json big = json::array();
  for (int i = 0; i < 20000; ++i) big.push_back({{"path", "/s/caf\xA9 " + std::to_string(i)}, {"n", i}});
  // The script is also built directly, to compare with the one that emit delivers for the same
  // payload.
  const auto expected = BridgeEvents::script("offlineChanged", big);
  ASSERT_TRUE(expected);
  std::thread worker;
  MainQueue::async([&] {
    BridgeEvents::emit(view, "before", 1);
    BridgeEvents::emit(view, "offlineChanged", big);
    BridgeEvents::emit(view, "after", 2);
    // Starting the worker after the three calls guarantees that its event is the last one emitted.
    worker = std::thread([&] { BridgeEvents::emit(view, "fromWorker", 3); });
  });
  ASSERT_TRUE(MainQueue::runUntil([&] { return view->scripts().size() == 4; }, 30));
  // The thread is created inside the queued block, so it can be joined only once the queue has
  // run; joining earlier would throw.
  worker.join();
  auto scripts = view->scripts();
  std::vector<std::string> names;
  for (const auto& s : scripts) names.push_back(envelopeOf(s)["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"before", "offlineChanged", "after", "fromWorker"}));
  EXPECT_EQ(scripts[1], *expected);
}
