/*
 * Follows the preview of an online sound from its stream to its downloaded file. The source holds
 * back download completions, so a test can look at the bridge while the stream plays and then let
 * the download finish with release(), which also runs the queues until the answer is in. Once the
 * file has loaded, the original is imported and neighbouring sounds are prefetched. The other
 * paths through the code are a preview overtaken by an unload, a download without a usable file,
 * and a sound the source no longer lists.
 */
#include "bridge/LibraryFixture.h"

#include "audition/PreviewPlayer.h"
#include "audition/StreamingAudition.h"
#include "bridge/online/OnlineSources.h"
#include "support/AudioFixtures.h"

namespace {

using json = nlohmann::json;

// A source whose preview downloads finish when the test says so.
class HeldSource : public OnlineSource {
 public:
  std::string id() const override { return "commons"; }
  std::string displayName() const override { return "Wikimedia Commons"; }
  // Every path has a row except Gone.wav, which plays the part of a result that has left the
  // source's pages.
  std::optional<json> cachedRow(const std::string& path) const override {
    return path == "commons://File:Gone.wav" ? std::nullopt : std::optional<json>(json{{"path", path}});
  }
  std::string creditsText(const std::string&) const override { return ""; }
  void importOriginal(const std::string& path, ImportCompletion) override { calls.push_back("import " + path); }
  void prefetchPreview(const std::string& path) override { calls.push_back("prefetch " + path); }
  std::optional<std::string> previewStreamURL(const std::string&) const override {
    return std::string("https://upload.example/bell.wav");
  }
  // The completion is stored and not called, which keeps the download open until release() is
  // used.
  void previewFile(const std::string&, FileCompletion completion) override { held.push_back(completion); }
  // The step is written into the name, so the prefetch calls show which neighbours were asked for.
  // Step 2 has none, to show that a gap does not stop the others.
  std::optional<json> neighbour(const std::string&, int delta) const override {
    if (delta == 2) return std::nullopt;
    return json{{"path", "commons://File:N" + std::to_string(delta)}};
  }

  std::vector<FileCompletion> held;
  std::vector<std::string> calls;
};

// A stream that has played two seconds.
struct TwoSecondStream : StreamingAudition::Player {
  // A fixed position gives the test a known point from which the file has to continue.
  double currentTime() const override { return 2.0; }
  void pause() override {}
  void setVolume(float) override {}
};

class OnlinePreview : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    OnlineSources::install({source});
    sound = folder.file("preview.wav");
    // Three seconds of sound, so that the stream's position of two seconds lies inside the file.
    AudioFixtures::write(sound, AudioFixtures::testSignal(1, 44100 * 3), 44100);
    // Replaces the real player, so no network is needed, and notes the address it was asked to
    // play.
    bridge->streamingAudition().makePlayer = [this](const std::string& url, float) {
      streamed.push_back(url);
      return std::make_unique<TwoSecondStream>();
    };
    bridge->setOnlineImportFinished(
        [this](const std::string& path, const std::optional<std::string>&, const std::optional<std::string>& error) {
          calls().push_back("finished " + path + " " + error.value_or(""));
        });
  }
  void TearDown() override {
    // The stream is stopped while the bridge still exists; the base TearDown comes last because
    // these lines use the bridge.
    bridge->streamingAudition().stop();
    bridge->streamingAudition().makePlayer = nullptr;
    OnlineSources::install({});
    LibraryFixture::TearDown();
  }
  std::vector<std::string>& calls() { return source->calls; }

  // Sends previewFile without waiting; the answer arrives once the download is released.
  std::shared_ptr<Answer> startPreview(const std::string& path) {
    // The reply callback shares ownership of the answer, since it can run long after this function
    // has returned.
    auto answer = std::make_shared<Answer>();
    bridge->receive(message("previewFile", json::array({path, true})),
                    PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                      ++answer->count, answer->result = result, answer->error = error;
                    }));
    return answer;
  }
  void release(const std::optional<std::string>& file) {
    ASSERT_FALSE(source->held.empty());
    // The oldest download is finished first. Its completion is taken out of the list before it is
    // called, so a preview started from inside it could add to the list without harm.
    auto completion = source->held.front();
    source->held.erase(source->held.begin());
    completion(file);
    // The file opens in the background and is answered from the main queue.
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 10);
    // The background job may have posted its answer just before its queue went idle, so the main
    // queue gets a little more time to deliver it.
    MainQueue::runFor(0.02);
  }

  std::shared_ptr<HeldSource> source = std::make_shared<HeldSource>();
  std::string sound;
  std::vector<std::string> streamed;
};

TEST_F(OnlinePreview, StreamsThenContinuesFromTheFileImportsAndPrefetches) {
  auto answer = startPreview("commons://File:Bell.wav");
  EXPECT_EQ(streamed, std::vector<std::string>{"https://upload.example/bell.wav"});
  // While streaming, the active path is the sound's own path and not the address being streamed.
  EXPECT_EQ(bridge->streamingAudition().activePath, "commons://File:Bell.wav");
  release(sound);
  ASSERT_EQ(answer->count, 1);
  EXPECT_NEAR(answer->result->at("duration").get<double>(), 3.0, 1e-6);
  // The stream has ended by the time the file is answered, so the two do not play side by side.
  EXPECT_FALSE(bridge->streamingAudition().activePath);
  auto& player = bridge->previewPlayer();
  EXPECT_EQ(player.remoteSourcePath, "commons://File:Bell.wav");
  // The file goes on from the stream's two seconds and does not start again from zero.
  EXPECT_NEAR(player.currentPosition(), 2.0, 0.2);
  // The import comes first, then the neighbours at +1, -1, -2, +3 and -3. Step +2 is absent
  // because the source has no neighbour there.
  EXPECT_EQ(calls(), (std::vector<std::string>{"import commons://File:Bell.wav", "prefetch commons://File:N1",
                                               "prefetch commons://File:N-1", "prefetch commons://File:N-2",
                                               "prefetch commons://File:N3", "prefetch commons://File:N-3"}));
}

TEST_F(OnlinePreview, OvertakenMissingAndDroppedPreviews) {
  auto overtaken = startPreview("commons://File:Bell.wav");
  // The unload comes while the download is still held, so the file that arrives later is answered
  // as stale.
  EXPECT_EQ(call("unloadPreview")->result, json(nullptr));
  release(sound);
  EXPECT_EQ(overtaken->result, (json{{"stale", true}}));

  auto missing = startPreview("commons://File:Bell.wav");
  release(std::nullopt);
  EXPECT_EQ(missing->result, (json{{"error", "missing"}}));
  auto unreadable = startPreview("commons://File:Bell.wav");
  // The file exists and has a sound's name, but its content is not audio; the page gets the same
  // answer as for no file.
  release(folder.write("page.wav", "<html>error</html>"));
  EXPECT_EQ(unreadable->result, (json{{"error", "missing"}}));

  // A result dropped from the source's pages loads, but its original cannot be imported.
  calls().clear();
  auto gone = startPreview("commons://File:Gone.wav");
  release(sound);
  EXPECT_TRUE(gone->result->contains("duration"));
  // The failure is the first entry and no import call comes before it: the row is looked up before
  // the source is asked to import.
  EXPECT_EQ(calls().front(), "finished commons://File:Gone.wav Sound is no longer in the search results");
}

}  // namespace
