/*
 * Runs the Commons client against a loopback server with its own certificate and checks its
 * replies, the files it leaves on disk and the number of requests it made. The fixture answers
 * searches and downloads by their target, and a test can put its own search answer in place.
 * Replies arrive on the main queue, so the helpers run that queue until one is there or a time
 * limit passes. A preview or import works on a row that an earlier search brought in, which is why
 * most download tests add one first. The configuration tests need no server and read the standard
 * settings.
 */
#include "online/CommonsClient.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/MainQueue.h"
#include "render/BextWriter.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using json = nlohmann::json;

// One search result as the API would give it. The index, not the place in the object, decides the
// order. The artist carries markup and entities on purpose: the client has to turn it into "Ann &
// Bö", where &#246; is the ö.
json hit(int index, const std::string& file, const std::string& base, const std::string& licence = "CC BY 4.0") {
  return {{"title", "File:" + file},
          {"index", index},
          {"imageinfo",
           {{{"url", base + "/files/" + file},
             {"size", 100},
             {"mime", "audio/wav"},
             {"extmetadata",
              {{"LicenseShortName", {{"value", licence}}},
               {"LicenseUrl", {{"value", "https://creativecommons.org/licenses/by/4.0/"}}},
               {"Artist", {{"value", "<a>Ann &amp; B&#246;</a>"}}},
               {"ImageDescription", {{"value", "Church bell"}}}}}}}}};
}

// Each test has its own folder, server and client, so caches, credits and request counts start
// empty.
class CommonsClientTest : public ::testing::Test {
 protected:
  CommonsClientTest()
      : certified_(LoopbackServer::makeCertificate(temp_.path())),
        server_([this](const std::string& target) { return route(target); }, temp_.file("cert.pem"),
                temp_.file("key.pem")) {
    CommonsClient::Config config;
    config.api = server_.base() + "/w/api.php";
    // Requests may go to this one host, and the test's certificate is what vouches for it. The
    // redirect cases rely on this list being so short.
    config.searchPolicy.hosts = {"127.0.0.1"};
    config.searchPolicy.caFile = temp_.file("cert.pem");
    config.searchPolicy.maxBytes = int64_t(1) << 20;
    // Copied after the host and the certificate are set, so downloads get both, and then given
    // their own limit: 4 MiB against 1 MiB for searches.
    config.downloadPolicy = config.searchPolicy;
    config.downloadPolicy.maxBytes = int64_t(4) << 20;
    config.cacheFolder = temp_.file("cache");
    config.originalsFolder = temp_.file("originals");
    config.logPath = temp_.file("support/commons-credits.json");
    // A true result here means an error. The originals folder is not created, so a test that lists
    // it has to allow for its absence.
    EXPECT_FALSE(FileIO::createDirectories(config.cacheFolder));
    config_ = config;
    client_ = std::make_shared<CommonsClient>(config);
    AudioFixtures::write(temp_.file("bell.wav"), AudioFixtures::testSignal(1, 4800), 48000);
    wav_ = *FileIO::read(temp_.file("bell.wav"));
  }
  // Runs before the members are destroyed, so requests still under way are cancelled while the
  // server is there.
  ~CommonsClientTest() override { client_->cancelAll(); }
  // A fatal assertion cannot be used in a constructor, so the certificate's result is kept and
  // checked here.
  void SetUp() override { ASSERT_TRUE(certified_); }

  LoopbackServer::Reply route(const std::string& target) {
    if (target.rfind("/w/api.php", 0) == 0) {
      // A search for "slow" is overtaken by the next one.
      if (target.find("slow") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (apiReply) return apiReply(target);
      // The client asks separately for each format and page. The hits are on the first page of the
      // wav list, and the other requests get an empty page with a total of 0.
      bool wav = target.find("filemime%3Aaudio%2Fwav") != std::string::npos &&
                 target.find("gsroffset=0&") != std::string::npos;
      json pages = json::object();
      if (wav) {
        // The indexes run against the order of the keys: Broken.wav has 1 and must come first.
        // Derived.wav has a licence that forbids changes, and the client has to leave it out.
        pages["1"] = hit(2, "Bell.wav", server_.base());
        pages["2"] = hit(1, "Broken.wav", server_.base());
        pages["3"] = hit(3, "Derived.wav", server_.base(), "CC BY-ND 4.0");
      }
      return {200, "application/json",
              json{{"query", {{"searchinfo", {{"totalhits", wav ? 3 : 0}}}, {"pages", pages}}}}.dump()};
    }
    if (target == "/files/Bell.wav") return {200, "audio/wav", wav_};
    // The type says audio but the content is a web page, so a check of the type alone would let it
    // through.
    if (target == "/files/Broken.wav") return {200, "audio/wav", "<html><body>Server error</body></html>"};
    // Claims 200 MiB, far above the 4 MiB that the download policy allows.
    if (target == "/files/Huge.wav") return {200, "audio/wav", "", {}, int64_t(200) << 20};
    if (target == "/files/Away.wav") return {302, "text/plain", "", {"Location: http://other.example/x.wav"}};
    // A whole answer of a third of the file: its header still declares all of the sound.
    if (target == "/files/Short.wav") return {200, "audio/wav", wav_.substr(0, wav_.size() / 3)};
    if (target == "/files/Busy.wav") return {429, "text/plain", "Too many requests"};
    if (target == "/files/Cut.wav" || target == "/files/Chunked.wav") {
      // Announces the whole file and sends half of it: hanging up, or as chunks that end there.
      LoopbackServer::Reply cut(200, "audio/wav", wav_.substr(0, wav_.size() / 2));
      if (target == "/files/Chunked.wav") {
        // The number of bytes held back, so that the chunks end short of the whole file.
        cut.chunkedShortBy = int64_t(wav_.size() - cut.body.size());
      } else {
        // The body is the whole file here, so the announced length is right and the connection
        // ends halfway through it.
        cut.body = wav_;
        cut.pauseAt = int64_t(wav_.size() / 2);
        cut.cut = true;
      }
      return cut;
    }
    return {404, "text/html", "<html>Not found</html>"};
  }

  // Waits up to 20 seconds. If no reply comes, the expectation fails and a null value is returned.
  json search(OnlineQuery query = {}) {
    std::optional<json> reply;
    client_->search(query, [&](const json& r) { reply = r; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return reply.has_value(); }, 20));
    return reply.value_or(json());
  }

  std::optional<std::string> preview(const std::string& path) {
    // A failed preview gives no file, so an empty result cannot tell waiting from failing. The
    // flag does.
    bool done = false;
    std::optional<std::string> file;
    client_->previewFile(path, [&](const std::optional<std::string>& f) { file = f, done = true; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return done; }, 20));
    return file;
  }

  // Returns the file and the error side by side. As with the preview, a flag of its own marks the
  // end.
  std::pair<std::optional<std::string>, std::optional<std::string>> import(const std::string& path) {
    bool done = false;
    std::optional<std::string> file, error;
    client_->importOriginal(path, [&](const std::optional<std::string>& f, const std::optional<std::string>& e) {
      file = f, error = e, done = true;
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return done; }, 20));
    return {file, error};
  }

  // Searches for the file name so that the client knows the row, since it refuses paths that it
  // has not seen in a search. The name as search text gives each file its own cache key, and the
  // normal answers are restored afterwards.
  void addRow(const std::string& file) {
    apiReply = [this, file](const std::string& target) {
      // Later pages get a body without results, so the row turns up on first pages alone.
      if (target.find("gsroffset=0&") == std::string::npos)
        return LoopbackServer::Reply(200, "application/json", R"({"batchcomplete":""})");
      return LoopbackServer::Reply{
          200, "application/json",
          json{{"query", {{"searchinfo", {{"totalhits", 1}}}, {"pages", {{"1", hit(1, file, server_.base())}}}}}}
              .dump()};
    };
    OnlineQuery query;
    query.search = file;
    search(query);
    apiReply = nullptr;
  }

  std::vector<std::string> cacheEntries() {
    // A folder that cannot be listed counts as empty.
    return FileIO::list(config_.cacheFolder).value_or(std::vector<std::string>{});
  }

  // When set, answers the searches in place of the built-in pages. Downloads are not affected.
  std::function<LoopbackServer::Reply(const std::string&)> apiReply;
  TempFolder temp_;
  // Members are built in the order they are declared. This one writes the certificate, so it has
  // to stay after the folder and before the server that loads it.
  bool certified_ = false;
  LoopbackServer server_;
  CommonsClient::Config config_;
  std::shared_ptr<CommonsClient> client_;
  std::string wav_;
};

TEST_F(CommonsClientTest, SearchesInterleaveFilterAndCachePages) {
  json reply = search();
  // Three hits came in and two remain, because the licence filter drops Derived.wav.
  ASSERT_EQ(reply["rows"].size(), 2u) << reply.dump();
  EXPECT_EQ(reply["rows"][0]["name"], "Broken.wav");
  EXPECT_EQ(reply["rows"][1]["name"], "Bell.wav");
  EXPECT_EQ(reply["rows"][1]["author"], "Ann & B\u00F6");
  // Every list ran out on the first page: the results end there.
  EXPECT_EQ(reply["total"], 2);
  EXPECT_FALSE(reply.contains("error"));
  // Page 1 of the window lies past the end page 0 showed: never asked.
  EXPECT_EQ(server_.requests(), 3);
  // The same key is answered from the cache, another window of it too.
  OnlineQuery second;
  second.offset = 1;
  second.limit = 1;
  EXPECT_EQ(search(second)["rows"][0]["name"], "Bell.wav");
  EXPECT_EQ(server_.requests(), 3);
  // Neighbours follow the order of the results: Bell.wav comes after Broken.wav, and after
  // Bell.wav there is nothing.
  EXPECT_EQ(client_->neighbour("commons://File:Broken.wav", 1).value()["name"], "Bell.wav");
  EXPECT_FALSE(client_->neighbour("commons://File:Bell.wav", 1));
  // The path passed in is the one to avoid, so with two rows the random choice can only be the
  // other.
  EXPECT_EQ(client_->randomRow(std::string("commons://File:Broken.wav")).value()["name"], "Bell.wav");
}

TEST_F(CommonsClientTest, ASupersededSearchAnswersEmptyOnTheMainQueue) {
  std::vector<json> replies;
  std::vector<bool> onMain;
  OnlineQuery slow, fast;
  slow.search = "slow";
  fast.search = "fast";
  // Both searches start before the main queue runs, so the second overtakes the first, whose
  // answer the server also holds back for 300 ms.
  for (const auto& query : {slow, fast})
    client_->search(query, [&](const json& reply) {
      replies.push_back(reply);
      onMain.push_back(MainQueue::isMainThread());
    });
  ASSERT_TRUE(MainQueue::runUntil([&] { return replies.size() == 2; }, 20));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
  // The order of the two replies is not fixed, so the overtaken one is recognised by its empty
  // rows.
  const json& older = replies[0]["rows"].empty() ? replies[0] : replies[1];
  const json& newer = replies[0]["rows"].empty() ? replies[1] : replies[0];
  // Being overtaken is no failure: the reply has the normal empty form, without an error key.
  EXPECT_EQ(older, (json{{"rows", json::array()}, {"total", 0}, {"capped", false}}));
  EXPECT_EQ(newer["rows"].size(), 2u);
  EXPECT_EQ(client_->cachedRow("commons://File:Bell.wav").value()["name"], "Bell.wav");
}

TEST_F(CommonsClientTest, HostileAnswersGiveTheirErrorAndAreNotCached) {
  struct Case {
    const char* name;
    LoopbackServer::Reply reply;
    const char* error;
  };
  // The error names the outcome: 429 gives ratelimit, other statuses give http and the number, and
  // a refused redirect reads as offline. An unusable body that came with status 200 is http200.
  // The deeply nested one is about 200,000 bytes, below the 1 MiB limit, so its depth is tested
  // and not its size.
  const Case cases[] = {
      {"truncated", {200, "application/json", R"({"query":{"pages":{"1":{"title")"}, "http200"},
      {"text 429", {429, "text/plain", "Too many requests"}, "ratelimit"},
      {"wrong shape", {200, "application/json", R"({"query":{"pages":"none"}})"}, "http200"},
      {"api error", {200, "application/json", R"({"error":{"code":"maxlag"}})"}, "http200"},
      {"html", {503, "text/html", "<html>down</html>"}, "http503"},
      {"deep", {200, "application/json", std::string(100000, '[') + std::string(100000, ']')}, "http200"},
      {"200 MB", {200, "application/json", "", {}, int64_t(200) << 20}, "http200"},
      {"other host", {302, "text/plain", "", {"Location: http://other.example/w/api.php"}}, "offline"},
      {"to http", {302, "text/plain", "", {"Location: http://127.0.0.1/w/api.php"}}, "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apiReply = [&](const std::string&) { return c.reply; };
    OnlineQuery query;
    // The case's name makes a new key, so no case is answered from the result of another.
    query.search = c.name;
    json reply = search(query);
    EXPECT_EQ(reply.value("error", ""), c.error);
    EXPECT_TRUE(reply["rows"].empty());
    EXPECT_EQ(reply["total"], 0);
  }
  // A failed page is asked again by the next query of the same key.
  apiReply = nullptr;
  OnlineQuery query;
  // The same key as a case that failed above. Two rows now mean that the failure was not kept.
  query.search = "other host";
  EXPECT_EQ(search(query)["rows"].size(), 2u);
}

// A body without "query" is a page that found nothing, not a failure; the API's error object is one.
TEST_F(CommonsClientTest, AnAnswerWithoutQueryIsAnEmptyPage) {
  struct Case {
    const char* body;
    json reply;
  };
  const Case cases[] = {
      {"{}", {{"rows", json::array()}, {"total", 0}, {"capped", false}}},
      {R"({"warnings":{"main":"x"}})", {{"rows", json::array()}, {"total", 0}, {"capped", false}}},
      {R"({"error":{"code":"maxlag"}})",
       {{"rows", json::array()}, {"total", 0}, {"capped", false}, {"error", "http200"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    apiReply = [&](const std::string&) { return LoopbackServer::Reply(200, "application/json", c.body); };
    OnlineQuery query;
    query.search = c.body;
    // The whole reply is compared, so an error key that should not be there fails the test too.
    EXPECT_EQ(search(query), c.reply);
  }
}

// Gone.wav has no answer of its own and gets the 404. The others fail by content, size, redirect,
// status or length, and none may leave even a partial file in the cache.
TEST_F(CommonsClientTest, OnlyAWholeAudioAnswerEntersTheCache) {
  for (const char* file :
       {"Broken.wav", "Huge.wav", "Away.wav", "Busy.wav", "Gone.wav", "Cut.wav", "Chunked.wav", "Short.wav"}) {
    SCOPED_TRACE(file);
    // With the row known, a failed preview can only come from the download and not from an unknown
    // path.
    addRow(file);
    EXPECT_FALSE(preview(std::string("commons://File:") + file));
    EXPECT_TRUE(cacheEntries().empty());
  }
  addRow("Bell.wav");
  auto file = preview("commons://File:Bell.wav");
  ASSERT_TRUE(file);
  EXPECT_EQ(FileIO::read(*file), wav_);
  EXPECT_EQ(cacheEntries().size(), 1u);
  // Present now: no stream address, no second download.
  EXPECT_FALSE(client_->previewStreamURL("commons://File:Bell.wav"));
  int before = server_.requests();
  EXPECT_EQ(preview("commons://File:Bell.wav"), file);
  EXPECT_EQ(server_.requests(), before);
}

TEST_F(CommonsClientTest, ConcurrentPreviewsOfOnePathShareOneDownload) {
  addRow("Bell.wav");
  // Counted after the search, so the difference is downloads alone.
  int before = server_.requests();
  int answered = 0;
  for (int i = 0; i < 3; ++i)
    client_->previewFile("commons://File:Bell.wav",
                         [&](const std::optional<std::string>& f) { answered += f ? 1 : 0; });
  // Successes alone are counted, so reaching 3 means that each of the three callers got a file
  // from the one download.
  EXPECT_TRUE(MainQueue::runUntil([&] { return answered == 3; }, 20));
  EXPECT_EQ(server_.requests(), before + 1);
}

TEST_F(CommonsClientTest, ImportsWriteAttributionAndCredits) {
  // No search has been made yet, so the path is unknown and the import stops before any download.
  EXPECT_EQ(import("commons://File:Bell.wav").second, "Sound is no longer in the search results");
  addRow("Broken.wav");
  EXPECT_EQ(import("commons://File:Broken.wav").second, "Download failed");
  addRow("Short.wav");
  EXPECT_EQ(import("commons://File:Short.wav").second, "Download failed");
  auto left = FileIO::list(config_.originalsFolder);
  // Neither failed import may leave a file. The folder itself may not exist yet, and that is fine
  // as well.
  EXPECT_TRUE(!left || left->empty());
  addRow("Bell.wav");
  auto [file, error] = import("commons://File:Bell.wav");
  ASSERT_TRUE(file) << error.value_or("");
  EXPECT_EQ(*file, config_.originalsFolder + "/Bell.wav");
  auto fields = BextWriter::existingFieldsOfFile(*file);
  ASSERT_TRUE(fields);
  // The author appears here decoded, as in the row, and the licence is written below as CC BY
  // without its version.
  EXPECT_EQ(fields->originator, "Wikimedia Commons / Ann & B\u00F6");
  // The decoded rate, not 0.
  EXPECT_EQ(fields->codingHistory,
            "A=PCM,F=48000,T=Wikimedia Commons import via TAMBRELIX; license CC BY "
            "https://creativecommons.org/licenses/by/4.0/\r\n");
  EXPECT_EQ(fields->description,
            "CC BY \u00B7 Ann & B\u00F6 \u00B7 https://commons.wikimedia.org/wiki/File:Bell.wav "
            "\u2014 Church bell");
  EXPECT_EQ(client_->creditsText("Sounds from Wikimedia Commons"),
            "Sounds from Wikimedia Commons\n\n\"Bell.wav\" by Ann & B\u00F6 \u2014 "
            "https://commons.wikimedia.org/wiki/File:Bell.wav \u2014 CC BY");
  // Again, and after a restart: the same file, no new download, no second credit.
  int before = server_.requests();
  EXPECT_EQ(import("commons://File:Bell.wav").first, file);
  // The new client has made no search, so it has to recognise the sound from what the first one
  // left on disk. Otherwise it would answer as at the start of this test.
  client_ = std::make_shared<CommonsClient>(config_);
  EXPECT_EQ(import("commons://File:Bell.wav").first, file);
  EXPECT_EQ(server_.requests(), before);
  EXPECT_EQ(FileIO::list(config_.originalsFolder)->size(), 1u);
  // The private copies of the downloads are gone again.
  EXPECT_EQ(FileIO::list(*Folders::temporaryFolder("TAMBRELIX-Imports")), std::vector<std::string>{});
}

// Originals belong under the data folder, away from the cache and from the support folder that
// holds the credits log.
TEST(CommonsClientConfig, OriginalsLiveOutsideTheCache) {
  auto config = CommonsClient::standardConfig();
  // The slash at the end keeps a folder whose name merely begins the same way from counting as
  // inside.
  const std::string caches = Folders::cacheHome() + "/";
  EXPECT_EQ(config.cacheFolder.rfind(caches, 0), 0u);
  EXPECT_NE(config.originalsFolder.rfind(caches, 0), 0u);
  EXPECT_EQ(config.originalsFolder.rfind(Folders::dataHome() + "/", 0), 0u);
  EXPECT_NE(config.originalsFolder.rfind(Folders::supportFolder() + "/", 0), 0u);
}

// A request waits 20 seconds for its answer, and one that trickles in below the floor over those
// 20 seconds is given up then, not at the total time-out.
TEST(CommonsClientConfig, RequestsWaitTwentySecondsAndStalledOnesEndThere) {
  auto config = CommonsClient::standardConfig();
  for (const auto* policy : {&config.searchPolicy, &config.downloadPolicy}) {
    // The idle limit is exact. Connecting and the total need at least as long, since a shorter
    // limit there would end the request before the 20 seconds are up.
    EXPECT_EQ(policy->idleTimeoutSeconds, 20);
    EXPECT_GE(policy->connectTimeoutSeconds, 20);
    EXPECT_GE(policy->totalTimeoutSeconds, 20);
    EXPECT_GE(policy->stallBytesPerSecond, 1024);
  }
}

// A slow service under the application's own time limits: an answer that takes 15 seconds comes in.
TEST_F(CommonsClientTest, ASearchAnsweredAfterFifteenSecondsComesIn) {
  // The answer alone takes 15 seconds, so the test is skipped unless the variable is set.
  if (!std::getenv("TAMBRELIX_TIMING_TESTS")) GTEST_SKIP() << "runs as the timing entry";
  auto standard = CommonsClient::standardConfig();
  // Takes over the application's limits but keeps the test's host, certificate and sizes. Both
  // policies get the search values.
  for (auto* policy : {&config_.searchPolicy, &config_.downloadPolicy}) {
    policy->idleTimeoutSeconds = standard.searchPolicy.idleTimeoutSeconds;
    policy->stallBytesPerSecond = standard.searchPolicy.stallBytesPerSecond;
    policy->totalTimeoutSeconds = standard.searchPolicy.totalTimeoutSeconds;
  }
  client_ = std::make_shared<CommonsClient>(config_);
  apiReply = [this](const std::string&) {
    // 15 seconds of silence stays 5 below the idle limit.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    return LoopbackServer::Reply{
        200, "application/json",
        json{{"query", {{"searchinfo", {{"totalhits", 1}}}, {"pages", {{"1", hit(1, "Bell.wav", server_.base())}}}}}}
            .dump()};
  };
  OnlineQuery query;
  query.formats = {"wav"};  // one request: the loopback server answers one at a time
  std::optional<json> reply;
  client_->search(query, [&](const json& r) { reply = r; });
  // Waits longer than the search helper, whose 20 seconds would leave little room beside the 15 of
  // the answer.
  ASSERT_TRUE(MainQueue::runUntil([&] { return reply.has_value(); }, 60));
  EXPECT_FALSE(reply->contains("error")) << reply->dump();
  EXPECT_EQ((*reply)["rows"].size(), 1u);
}

// What the registry shows of the source, reached through the source interface.
TEST(CommonsClientConfig, TheSourceTellsItsBlurbAndItsCreditsLog) {
  auto client = std::make_shared<CommonsClient>(CommonsClient::standardConfig());
  // Called through the base type, so the texts are checked the way that users of the interface get
  // them.
  const OnlineSource& source = *client;
  EXPECT_EQ(source.blurb(),
            "Free sound from Wikimedia Commons \u2014 CC0, public domain and CC BY by default. Attribution is "
            "written into every imported file.");
  EXPECT_EQ(source.logURL(), Paths::join(Folders::supportFolder(), "commons-credits.json"));
}

}  // namespace
