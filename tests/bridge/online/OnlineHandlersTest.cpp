/*
 * Exercises the page's messages for online sounds: listing sources, signing in and out, opening a
 * sound's web page, importing, prefetching and exporting credits. A fake source records the calls
 * that reach it, and the fixture replaces the services that open addresses and show the save panel
 * with recorders. Many of these messages answer null whether or not they did something, so the
 * tests judge them by those records. Import outcomes arrive separately, through the callback set
 * on the bridge.
 */
#include "bridge/BridgeFixture.h"

#include "bridge/online/OnlineHandlers.h"
#include "bridge/online/OnlineSources.h"
#include "platform/files/FileIO.h"

namespace {

using json = nlohmann::json;

// Tests fill in the rows and credits and read the calls back, so whether a message was refused
// before it reached the source shows in the calls.
class FakeSource : public OnlineSource {
 public:
  std::string id() const override { return "commons"; }
  std::string displayName() const override { return "Wikimedia Commons"; }
  std::optional<json> cachedRow(const std::string& path) const override {
    auto it = rows.find(path);
    return it == rows.end() ? std::nullopt : std::optional<json>(it->second);
  }
  // An empty text means there is nothing to credit, and the heading is left out then too; the
  // export relies on this to skip the save panel.
  std::string creditsText(const std::string& heading) const override {
    return credits.empty() ? "" : heading + "\n\n" + credits;
  }
  // The completion runs before this returns, so a test can look at the outcome right after its
  // message. A path without a row fails with the source's own text.
  void importOriginal(const std::string& path, ImportCompletion completion) override {
    calls.push_back("import " + path);
    if (!rows.count(path)) return completion(std::nullopt, std::string("Sound is no longer in the search results"));
    completion("/cache/originals/" + path.substr(10), std::nullopt);
  }
  void prefetchPreview(const std::string& path) override { calls.push_back("prefetch " + path); }

  std::map<std::string, json> rows;
  std::string credits;
  std::vector<std::string> calls;
};

class OnlineMessages : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    OnlineSources::install({source});
    services.openURL = [this](const std::string& url) { opened.push_back(url); };
    // Returns the test's savePath, where nullopt stands for a cancelled panel. The suggested name
    // and type are recorded together as one string.
    services.chooseSaveFile = [this](const std::string&, const std::string& name, const std::string& type) {
      panels.push_back(name + " " + type);
      return savePath;
    };
    makeBridge();
    // A missing file or error is stored as JSON null, so a whole outcome can be compared in one
    // step.
    bridge->setOnlineImportFinished([this](const std::string& path, const std::optional<std::string>& file,
                                           const std::optional<std::string>& error) {
      finished.push_back(
          {{"path", path}, {"file", file ? json(*file) : json()}, {"error", error ? json(*error) : json()}});
    });
  }
  void TearDown() override { OnlineSources::install({}); }

  // The test and the installed list share this object, so rows and credits changed after SetUp are
  // seen by the handlers.
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::vector<std::string> opened;
  std::vector<std::string> panels;
  std::optional<std::string> savePath;
  std::vector<json> finished;
};

// The list stays empty although a source is installed, and signing in or out is answered with null
// without reaching the source.
TEST_F(OnlineMessages, SourcesListIsEmptyAndSignInDoesNothing) {
  EXPECT_EQ(call("onlineSources")->result, json::array());
  for (const char* name : {"onlineSignIn", "onlineSignOut"}) {
    auto answer = call(name, json::array({"commons"}));
    EXPECT_EQ(answer->result, json(nullptr)) << name;
    EXPECT_FALSE(answer->error) << name;
  }
  EXPECT_TRUE(source->calls.empty());
}

// The host is compared without regard to case, and the port 443 is accepted because it is the
// https default. In the last but one address the text before the @ is user information, so the
// host is evil.example; in the one before it the known name is merely the start of a longer host.
TEST_F(OnlineMessages, OnlyHttpsPagesOfTheOneHostOpen) {
  struct Case {
    const char* fsURL;
    bool opens;
  } cases[] = {
      {"https://commons.wikimedia.org/wiki/File:Bell.ogg", true},
      {"https://Commons.Wikimedia.org:443/wiki/File:Bell.ogg", true},
      {"http://commons.wikimedia.org/wiki/File:Bell.ogg", false},
      {"file:///etc/passwd", false},
      {"https://evil.example/wiki", false},
      {"https://commons.wikimedia.org.evil.example/", false},
      {"https://commons.wikimedia.org@evil.example/", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the size tells whether this one address was opened.
    opened.clear();
    source->rows["commons://File:Bell.ogg"] = {{"path", "commons://File:Bell.ogg"}, {"fsURL", c.fsURL}};
    auto answer = call("openOnlinePage", json::array({"commons://File:Bell.ogg"}));
    EXPECT_EQ(answer->result, json(nullptr)) << c.fsURL;
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.fsURL;
  }
}

// Covers a path with no cached row, a row whose address is a number, a local path and a path that
// is not a string. All four are answered with null, not with an error.
TEST_F(OnlineMessages, PagesWithoutARowOrAddressOpenNothing) {
  source->rows["commons://File:NoURL.ogg"] = {{"path", "commons://File:NoURL.ogg"}, {"fsURL", 3}};
  for (json body : {json::array({"commons://File:Gone.ogg"}), json::array({"commons://File:NoURL.ogg"}),
                    json::array({"/music/local.wav"}), json::array({7})})
    EXPECT_EQ(call("openOnlinePage", body)->result, json(nullptr)) << body;
  EXPECT_TRUE(opened.empty());
}

TEST_F(OnlineMessages, ImportAnswersAtOnceAndFinishesThroughTheBridge) {
  source->rows["commons://File:Bell.ogg"] = {{"path", "commons://File:Bell.ogg"}};
  auto answer = call("onlineImport", json::array({"commons://File:Bell.ogg"}));
  EXPECT_EQ(answer->result, json(nullptr));
  EXPECT_FALSE(answer->error);
  // This path has no row, so the source reports a failure. The message itself is still answered
  // with null and no error; the failure is seen in the finished callback alone.
  answer = call("onlineImport", json::array({"commons://File:Dropped.ogg"}));
  EXPECT_EQ(answer->result, json(nullptr));
  EXPECT_FALSE(answer->error);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(
      finished[0],
      json({{"path", "commons://File:Bell.ogg"}, {"file", "/cache/originals/File:Bell.ogg"}, {"error", nullptr}}));
  EXPECT_EQ(finished[1], json({{"path", "commons://File:Dropped.ogg"},
                               {"file", nullptr},
                               {"error", "Sound is no longer in the search results"}}));
}

TEST_F(OnlineMessages, ImportOfAnythingButAnOnlinePathIsRefused) {
  for (json body :
       {json::array({"/music/local.wav"}), json::array({"freesound://1"}), json::array({1}), json::array()}) {
    auto answer = call("onlineImport", body);
    EXPECT_EQ(answer->error, "Not an online sound") << body;
  }
  EXPECT_TRUE(source->calls.empty());
}

// The limit counts paths as listed, before local ones are dropped: the first four are a, b.wav, c
// and d, so three prefetches result and e does not move up to fill the gap.
TEST_F(OnlineMessages, PrefetchLooksAtTheFirstFourPathsOnly) {
  json paths = json::array({"commons://a", "/local/b.wav", "commons://c", "commons://d", "commons://e"});
  for (int i = 0; i < 5; ++i) paths.push_back("commons://more" + std::to_string(i));
  EXPECT_EQ(call("onlinePrefetch", json::array({paths}))->result, json(nullptr));
  EXPECT_EQ(source->calls,
            (std::vector<std::string>{"prefetch commons://a", "prefetch commons://c", "prefetch commons://d"}));
  source->calls.clear();
  // A single string where the list belongs is answered with null and prefetches nothing.
  EXPECT_EQ(call("onlinePrefetch", json::array({"commons://a"}))->result, json(nullptr));
  EXPECT_TRUE(source->calls.empty());
}

TEST_F(OnlineMessages, CreditsAreSavedWhereTheUserChose) {
  EXPECT_EQ(call("onlineExportCredits", json::array({"commons"}))->result, json(nullptr));
  EXPECT_TRUE(panels.empty()) << "no panel before anything was imported";
  // An unknown source id is answered with null, the same as a source without credits.
  EXPECT_EQ(call("onlineExportCredits", json::array({"other"}))->result, json(nullptr));

  // There are credits now but savePath is still unset, so the panel is shown and cancelled, and
  // the answer is null.
  source->credits = "Bell.ogg by Someone, CC BY 4.0\n";
  EXPECT_EQ(call("onlineExportCredits", json::array({"commons"}))->result, json(nullptr)) << "cancelled";
  EXPECT_EQ(panels, std::vector<std::string>{"Wikimedia Commons credits.txt text/plain"});

  // Once a place is chosen the answer is the path written. The file holds the heading, a blank
  // line and the credits.
  savePath = folder.file("credits.txt");
  EXPECT_EQ(call("onlineExportCredits", json::array({"commons"}))->result, json(*savePath));
  EXPECT_EQ(FileIO::read(*savePath), "Sounds from Wikimedia Commons\n\nBell.ogg by Someone, CC BY 4.0\n");
}

TEST_F(OnlineMessages, AFailedCreditsWriteIsReportedNotAnsweredAsSaved) {
  source->credits = "Bell.ogg\n";
  // The parent folder does not exist, so the write fails after the panel has given a path.
  savePath = folder.file("missing-folder/credits.txt");
  auto answer = call("onlineExportCredits", json::array({"commons"}));
  EXPECT_EQ(answer->result, json(nullptr));
  ASSERT_TRUE(answer->error);
  // Compares the start of the message alone, since the text after the colon gives the reason for
  // the failure.
  EXPECT_EQ(answer->error->rfind("Couldn't save credits.txt: ", 0), 0u) << *answer->error;
}

}  // namespace
