/*
 * Plays downloads through a real audio engine while a local HTTPS server is still sending them.
 * The fixture makes the certificate, the sound files, the engine and a meter that records the
 * loudest sample; each test starts a server and a preview, then runs the main queue until the
 * expected state shows or a time limit passes. The server can stop half way and wait for a
 * promise, which proves that sound comes before the download ends. Each test also checks that the
 * preview's file is gone afterwards.
 */
#include "online/StreamedPreview.h"

#include "audio/AudioEngine.h"
#include "audio/EngineNodeControl.h"
#include "audio/OutputMeter.h"
#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

namespace {

AudioGraph::Options nullDevice() {
  AudioGraph::Options options;
  options.useDevices = false;
  return options;
}

// A stream through a real engine whose output is measured; the server holds the second half
// of the file until the test lets it go (or cuts it).
class StreamedPreviewTest : public ::testing::Test {
 protected:
  StreamedPreviewTest() {
    // ASSERT macros can't be used in a constructor, so the result is kept in made and each test
    // asserts it first.
    made = LoopbackServer::makeCertificate(temp.path());
    policy.hosts = {"127.0.0.1"};
    // The preview accepts the server because the server's own certificate is given as the
    // authority.
    policy.caFile = temp.file("cert.pem");
    AudioFixtures::write(temp.file("src.wav"), AudioFixtures::constant(1, 3 * 44100, 0.5f), 44100);
    wav = FileIO::read(temp.file("src.wav")).value_or("");
    // Long enough that its first half is more than a stream waits for before it plays.
    if (AudioFixtures::run(
            "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t):d=10:s=44100' -c:a libmp3lame "
            "-b:a 128k '" +
            temp.file("src.mp3") + "'"))
      mp3 = FileIO::read(temp.file("src.mp3")).value_or("");
    engine.ensureEngineRunning();
    meter.ensureInstalled();
    // Counted once the engine and the meter are in place, so nodes above this number belong to
    // previews.
    baseNodes = engine.sharedEngine().attachedNodes().size();
    meter.setCaptureSink([this](const PcmBuffer& buffer, const AudioTime&) {
      float peak = 0;
      for (uint32_t c = 0; c < buffer.channelCount(); ++c)
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) peak = std::max(peak, std::fabs(buffer.channel(c)[i]));
      loudest = std::max(loudest.load(), peak);
    });
  }
  ~StreamedPreviewTest() override {
    // The sink writes to loudest, which is destroyed before the meter and the engine, so it has to
    // be taken out first.
    meter.setCaptureSink(nullptr);
    // A paused preview's player ramps out on a timer; it goes before the engine does.
    MainQueue::runUntil([this] { return engine.sharedEngine().attachedNodes().size() <= baseNodes; }, 10);
  }

  // Builds a reply that stops after half the body until the future is ready, then sends the rest
  // or cuts the connection. The wait ends after 10 seconds by itself, so a failing test doesn't
  // hang the server. The future is shared because std::function needs a callable that can be
  // copied.
  LoopbackServer::Reply held(const std::string& body, bool cut, std::shared_future<void> resumed) {
    LoopbackServer::Reply reply(200, "audio/mpeg", body);
    reply.pauseAt = int64_t(body.size() / 2);
    reply.resume = [resumed] { resumed.wait_for(std::chrono::seconds(10)); };
    reply.cut = cut;
    return reply;
  }
  std::unique_ptr<StreamedPreview> stream(const std::string& url) {
    // The preview calls this with the audio format, so the engine's part can be built to match
    // what the stream holds.
    return std::make_unique<StreamedPreview>(policy, temp.path(), url, 1.0f, [this](const AudioFormat& format) {
      return EngineNodeControl::make(engine, format);
    });
  }

  TempFolder temp;
  bool made = false;
  HttpFetch::Policy policy;
  std::string wav;
  // Stays empty if ffmpeg fails, which the test that needs it asserts.
  std::string mp3;
  AudioEngine engine{nullDevice()};
  // Declared after the engine its lambda refers to, so it is destroyed first.
  OutputMeter meter{[this]() -> AudioGraph& { return engine.sharedEngine(); }};
  std::atomic<float> loudest{0};
  size_t baseNodes = 0;
};

// Runs a WAV and an MP3 through three endings each: the download completes, breaks off, or the
// preview is paused while the server still waits.
TEST_F(StreamedPreviewTest, PlaysThroughTheEngineBeforeTheDownloadEndsAndLeavesNoFile) {
  ASSERT_TRUE(made);
  ASSERT_FALSE(mp3.empty());
  enum class Ending { completes, cut, stopped };
  struct Case {
    const char* name;
    const std::string& body;
    Ending ending;
  };
  const Case cases[] = {{"a.wav", wav, Ending::completes}, {"a.wav", wav, Ending::cut},
                        {"a.wav", wav, Ending::stopped},   {"a.mp3", mp3, Ending::completes},
                        {"a.mp3", mp3, Ending::cut},       {"a.mp3", mp3, Ending::stopped}};
  for (const auto& one : cases) {
    const auto& [name, body, ending] = one;
    SCOPED_TRACE(std::string(name) + " " + std::to_string(int(ending)));
    // The last stream's player ramps out and retires first.
    MainQueue::runUntil([] { return false; }, 0.4);
    // Reset after the wait, so the tail of the last stream can't pass for this one. Both sources
    // have a level of 0.5, well above the 0.2 looked for below.
    loudest = 0;
    std::promise<void> go;
    auto resumed = go.get_future().share();
    // Uses one.body and one.ending because lambdas could not capture structured bindings before
    // C++20. resumed is declared before the server, so it outlives the route that refers to it.
    LoopbackServer server([&](const std::string&) { return held(one.body, one.ending == Ending::cut, resumed); },
                          temp.file("cert.pem"), temp.file("key.pem"));
    auto s = stream(server.base() + "/" + name);
    // Copied now, as the path is still needed after the preview is destroyed.
    const std::string file = s->file();

    // Half the file is in and the server waits: the sound is heard already.
    EXPECT_TRUE(MainQueue::runUntil([&] { return loudest > 0.2f; }, 10)) << s->error();
    EXPECT_TRUE(s->isPlaying());
    EXPECT_TRUE(MainQueue::runUntil([&] { return s->currentTime() > 0; }, 10)) << "the position moves";

    if (ending == Ending::stopped) {
      // Here the preview is not destroyed before the check at the end of the loop, so pausing
      // alone must remove the file. The promise is still kept, to let the server's thread finish.
      s->pause();
      go.set_value();
    } else {
      go.set_value();
      if (ending == Ending::cut) {
        EXPECT_TRUE(MainQueue::runUntil([&] { return !s->error().empty(); }, 10));
      } else {
        // The WAV lasts 3 seconds and half of its bytes cover about 1.5, so passing 1.6 needs data
        // sent after the release.
        EXPECT_TRUE(MainQueue::runUntil([&] { return s->currentTime() > 1.6; }, 10)) << "plays past the first half";
        EXPECT_TRUE(s->error().empty()) << s->error();
      }
      s.reset();
    }
    EXPECT_TRUE(MainQueue::runUntil([&] { return !FileIO::exists(file); }, 10)) << "nothing is left behind";
  }
}

TEST_F(StreamedPreviewTest, AnErrorPageServedAsAudioIsRefusedClearly) {
  ASSERT_TRUE(made);
  LoopbackServer server(
      [](const std::string&) { return LoopbackServer::Reply(200, "text/html", "<html>Error</html>"); },
      temp.file("cert.pem"), temp.file("key.pem"));
  // Status 200 and a .wav address look like audio, so the refusal has to come from the content
  // type or the bytes.
  auto s = stream(server.base() + "/b.wav");
  ASSERT_TRUE(MainQueue::runUntil([&] { return !s->error().empty(); }, 10));
  EXPECT_NE(s->error().find("couldn't be opened"), std::string::npos) << s->error();
  EXPECT_FALSE(s->isPlaying());
  EXPECT_FALSE(FileIO::exists(s->file()));
  EXPECT_EQ(loudest, 0.0f);
}

// A kind that cannot be read before its end (Ogg: its length is on its last page) plays once
// the whole file is in, instead of being refused half way.
TEST_F(StreamedPreviewTest, KindsReadableOnlyWholePlayOnceTheyAreIn) {
  ASSERT_TRUE(made);
  ASSERT_TRUE(AudioFixtures::run("sox '" + temp.file("src.wav") + "' '" + temp.file("src.ogg") + "'"));
  const std::string ogg = FileIO::read(temp.file("src.ogg")).value_or("");
  // Sends the whole body without a pause, as there is nothing to hear before the end.
  LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply(200, "audio/ogg", ogg); },
                        temp.file("cert.pem"), temp.file("key.pem"));
  auto s = stream(server.base() + "/c.ogg");
  EXPECT_TRUE(MainQueue::runUntil([&] { return loudest > 0.2f; }, 10)) << s->error();
  EXPECT_TRUE(s->error().empty()) << s->error();
  const std::string file = s->file();
  s.reset();
  // Checked without running the main queue: destroying the preview must remove the file at once.
  EXPECT_FALSE(FileIO::exists(file));
}

}  // namespace
