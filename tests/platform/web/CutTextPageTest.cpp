// The real web view with the real bridge: texts the page cut inside a surrogate pair (half an
// emoji) reach the handlers with U+FFFD in the half's place, and every other key and argument of
// the message stays.
#include "platform/web/BridgePage.h"
#include "support/AudioFixtures.h"

namespace {

using json = nlohmann::json;

// ask(name, bodyScript) posts one message; its reply or error lands in window.reply.
const char* textPageHTML = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>texts</title></head><body>
<script>
window.reply = null;
window.ask = function (name, body) {
  window.reply = null;
  window.webkit.messageHandlers[name].postMessage(body).then(
    function (value) { window.reply = {value: value === undefined ? null : value}; },
    function (error) { window.reply = {error: String(error && error.message || error)}; });
};
</script></body></html>)";

class CutTextPage : public BridgePage {
 protected:
  void SetUp() override {
    BridgePage::SetUp();
    database->addFolder("sounds", folder.path());
    std::vector<LibraryDatabase::Row> rows;
    for (const char* name : {"Kick \xEF\xBF\xBD small.wav", "Kick \xEF\xBF\xBD big.wav", "Snare \xEF\xBF\xBD.wav",
                             "Tom \xEF\xBF\xBD.wav", "Door.wav", "Glass.wav", "Alpha.wav"}) {
      LibraryDatabase::Row row;
      row.name = name;
      row.path = folder.path() + "/" + name;
      row.folderName = "sounds";
      row.format = "WAV";
      row.sizeBytes = int64_t(rows.size()) * 10;
      row.duration = 1;
      row.sampleRate = 44100;
      row.metadataLoaded = true;
      rows.push_back(row);
    }
    ASSERT_TRUE(database->insert(rows));
    openPage(textPageHTML);
  }

  // The reply to the message `name` with the body written as a script (JavaScript escapes and all).
  json ask(const std::string& name, const std::string& bodyScript) {
    evaluate("window.ask(" + json(name).dump() + ", " + bodyScript + "); 1");
    json reply;
    MainQueue::runUntil(
        [&] {
          reply = evaluate("window.reply");
          return !reply.is_null();
        },
        30);
    return reply;
  }
};

TEST_F(CutTextPage, ASearchCutInsideAPairKeepsItsOtherKeys) {
  const json cut = ask("libraryQuery", R"([{search: "\ud800", sortKey: "size", ascending: false, limit: 3}])");
  const json whole = ask("libraryQuery", R"([{search: "\ufffd", sortKey: "size", ascending: false, limit: 3}])");
  ASSERT_TRUE(whole.contains("value")) << whole;
  EXPECT_EQ(whole["value"]["total"], 4);
  ASSERT_EQ(whole["value"]["rows"].size(), 3u);
  EXPECT_EQ(whole["value"]["rows"][0]["name"], "Tom \xEF\xBF\xBD.wav");  // largest first
  EXPECT_EQ(cut, whole);
}

TEST_F(CutTextPage, AProjectNameCutInsideAPairIsCreatedWithTheReplacement) {
  const json reply = ask("createProject", R"(["P\ud800"])");
  ASSERT_TRUE(reply.contains("value")) << reply;
  EXPECT_EQ(reply["value"]["project"]["name"], "P\xEF\xBF\xBD");
}

TEST_F(CutTextPage, ADescriptionCutInsideAPairIsWrittenWithTheReplacement) {
  const std::string sound = folder.path() + "/a.wav";
  AudioFixtures::write(sound, AudioFixtures::constant(1, 4410, 0.25f));
  const json reply = ask("setFileDescription", "[" + json(sound).dump() + R"(, "x\ud800y\udc00z"])");
  EXPECT_EQ(reply, json({{"value", {{"inFile", true}, {"description", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"}}}}));
}

}  // namespace
