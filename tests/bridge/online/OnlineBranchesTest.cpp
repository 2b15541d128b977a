/*
 * Checks that library messages naming an online source are answered by that source, and that
 * import results and download progress turn into page events and native notifications. The fixture
 * puts a small source into the shared OnlineSources list and then builds the bridge, so a message
 * goes from the bridge to the source and its reply comes back through the test's answer. The
 * second test calls the bridge and a progress observation directly and compares what the page
 * received with what the native observers received.
 */
#include "bridge/BridgeFixture.h"

#include "bridge/online/OnlineProgress.h"
#include "bridge/online/OnlineSources.h"

namespace {

using json = nlohmann::json;

// A source with two cached rows whose search answers what it was asked.
class RowSource : public OnlineSource {
 public:
  std::string id() const override { return "commons"; }
  std::string displayName() const override { return "Wikimedia Commons"; }
  std::optional<json> cachedRow(const std::string&) const override { return std::nullopt; }
  std::string creditsText(const std::string&) const override { return ""; }
  void importOriginal(const std::string&, ImportCompletion) override {}
  void prefetchPreview(const std::string&) override {}
  // The completion is posted to the main queue, so the reply comes after search has returned. The
  // total is built from the paging values so that a reply shows both were passed on: offset 60 and
  // limit 5 give 65.
  void search(const OnlineQuery& query, SearchCompletion completion) override {
    MainQueue::async([query, completion] {
      completion({{"rows", json::array({{{"path", "commons://File:" + query.search}}})},
                  {"total", query.offset + query.limit},
                  {"capped", false}});
    });
  }
  // One step forward from File:A is the sole move with a neighbour; other paths and steps give
  // nullopt, which the page sees as null.
  std::optional<json> neighbour(const std::string& path, int delta) const override {
    if (path != "commons://File:A" || delta != 1) return std::nullopt;
    return json{{"path", "commons://File:B"}};
  }
  // The excluded path is echoed in the row, so the test can see that it reached the source.
  std::optional<json> randomRow(const std::optional<std::string>& excluding) const override {
    return json{{"path", "commons://File:B"}, {"excluding", excluding.value_or("")}};
  }
};

class OnlineBranches : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    OnlineSources::install({std::make_shared<RowSource>()});
    makeBridge();
  }
  // The list is static and outlives the fixture, so it is emptied to keep this source out of later
  // tests.
  void TearDown() override { OnlineSources::install({}); }
};

TEST_F(OnlineBranches, LibraryMessagesNamingASourceAreAnsweredByIt) {
  struct Case {
    const char* name;
    json arguments;
    json reply;
  };
  const Case cases[] = {
      {"libraryQuery",
       json::array({{{"source", "commons"}, {"search", "Bell"}, {"offset", 60}, {"limit", 5}}}),
       {{"rows", json::array({{{"path", "commons://File:Bell"}}})}, {"total", 65}, {"capped", false}}},
      {"libraryNeighbour", json::array({"commons://File:A", 1}), {{"path", "commons://File:B"}}},
      {"libraryNeighbour", json::array({"commons://File:B", 1}), nullptr},
      {"libraryRandom",
       json::array({{{"source", "commons"}}, "commons://File:A"}),
       {{"path", "commons://File:B"}, {"excluding", "commons://File:A"}}},
      // An unknown source id is a library query as usual.
      {"libraryQuery",
       json::array({{{"source", "freesound"}}}),
       {{"rows", json::array()}, {"total", 0}, {"capped", false}}},
  };
  for (const auto& c : cases) {
    // Names repeat in the table, so the arguments are added to tell the cases apart.
    SCOPED_TRACE(c.name + c.arguments.dump());
    auto answer = call(c.name, c.arguments);
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->result, c.reply);
    EXPECT_FALSE(answer->error);
  }
}

TEST_F(OnlineBranches, ImportsAndProgressReachThePageAndTheCard) {
  std::vector<json> posted;
  // The list keeps both returned observations alive until the test ends. Download notifications
  // are stored with their payload, remote ones as a plain marker, so one vector records the order
  // of the two kinds.
  [[maybe_unused]] auto observing = {bridge->notifications().observe(BridgeNotifications::onlineDownload,
                                                                     [&](const json& info) { posted.push_back(info); }),
                                     bridge->notifications().observe(BridgeNotifications::remoteLoaded,
                                                                     [&](const json&) { posted.push_back("remote"); })};
  bridge->onlineImportFinished("commons://File:Bell.wav", std::string("/o/Bell.wav"), std::nullopt);
  // With neither a file nor an error the import counts as failed, and the page gets the general
  // text "Import failed".
  bridge->onlineImportFinished("commons://File:Bell.wav", std::nullopt, std::nullopt);
  // A local path gives the page no onlineImported event, yet the remoteLoaded notification is
  // still posted, which is why three markers are expected below against two import events.
  bridge->onlineImportFinished("/local/a.wav", std::nullopt, std::string("x"));
  // The clock stands still at 5.0, so no time passes between reports. The first goes out because
  // nothing was sent before it, the second is held back, and the third goes out because done has
  // reached the total.
  OnlineProgress::Observation progress("commons://File:Bell.wav", "preview", [] { return 5.0; });
  EXPECT_TRUE(progress.change(50, 100));
  EXPECT_FALSE(progress.change(60, 100));  // within 0.1 s
  EXPECT_TRUE(progress.change(100, 100));  // the final report always goes
  EXPECT_EQ(events(),
            (std::vector<json>{
                {{"name", "onlineImported"},
                 {"payload",
                  {{"path", "commons://File:Bell.wav"},
                   {"file", "/o/Bell.wav"},
                   {"name", "Bell.wav"},
                   {"source", "commons"}}}},
                {{"name", "onlineImported"},
                 {"payload", {{"path", "commons://File:Bell.wav"}, {"error", "Import failed"}, {"source", "commons"}}}},
                {{"name", "onlineDownload"},
                 {"payload",
                  {{"path", "commons://File:Bell.wav"},
                   {"phase", "preview"},
                   {"fraction", 0.5},
                   {"done", 50},
                   {"total", 100}}}},
                {{"name", "onlineDownload"},
                 {"payload",
                  {{"path", "commons://File:Bell.wav"},
                   {"phase", "preview"},
                   {"fraction", 1.0},
                   {"done", 100},
                   {"total", 100}}}},
            }));
  // The native side gets just the phase and the fraction, here 50 / 100 = 0.5, while the page also
  // gets the path and the byte counts.
  EXPECT_EQ(posted, (std::vector<json>{"remote",
                                       "remote",
                                       "remote",
                                       {{"phase", "preview"}, {"fraction", 0.5}},
                                       {{"phase", "preview"}, {"fraction", 1.0}}}));
}

}  // namespace
