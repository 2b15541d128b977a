#include "platform/net/HttpFetch.h"

#include "platform/files/FileIO.h"
#include "platform/media/AudioFileReader.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(HttpFetch, PolicyAllowsOnlyItsHostsOverHttps) {
  HttpFetch::Policy strict;
  strict.hosts = {"commons.wikimedia.org", "upload.wikimedia.org"};
  HttpFetch::Policy loopback;
  loopback.hosts = {"127.0.0.1"};
  struct Case {
    const char* url;
    const HttpFetch::Policy* policy;
    bool allowed;
  };
  const Case cases[] = {
      {"https://upload.wikimedia.org/a/b.ogg", &strict, true},
      {"https://UPLOAD.wikimedia.org:443/a", &strict, true},
      {"http://upload.wikimedia.org/a", &strict, false},
      {"ftp://upload.wikimedia.org/a", &strict, false},
      {"https://upload.wikimedia.org.evil.example/a", &strict, false},
      {"https://evil.example/upload.wikimedia.org", &strict, false},
      {"https://upload.wikimedia.org@evil.example/", &strict, false},
      {"not an address", &strict, false},
      {"", &strict, false},
      {"https://127.0.0.1:8080/x", &loopback, true},
      {"http://127.0.0.1:8080/x", &loopback, false},
      {"http://localhost/x", &loopback, false},
      {"file:///etc/passwd", &loopback, false},
  };
  for (const auto& c : cases) EXPECT_EQ(!HttpFetch::refusal(c.url, *c.policy), c.allowed) << c.url;
}

LoopbackServer::Reply route(const std::string& target) {
  if (target == "/small") return {200, "text/plain", "hello"};
  if (target == "/huge") return {200, "application/octet-stream", "", {}, int64_t(200) << 20};
  if (target == "/here") return {302, "text/plain", "", {"Location: /small"}};
  if (target == "/away") return {302, "text/plain", "", {"Location: https://other.example/small"}};
  if (target == "/plain") return {302, "text/plain", "", {"Location: http://127.0.0.1:1/small"}};
  return {404, "text/html", "<html>Not found</html>"};
}

class HttpFetchTls : public ::testing::Test {
 protected:
  HttpFetchTls() {
    made = LoopbackServer::makeCertificate(temp.path());
    server = std::make_unique<LoopbackServer>(route, temp.file("cert.pem"), temp.file("key.pem"));
    policy.hosts = {"127.0.0.1"};
    policy.caFile = temp.file("cert.pem");
    policy.maxBytes = int64_t(1) << 20;
  }
  TempFolder temp;
  bool made = false;
  std::unique_ptr<LoopbackServer> server;
  HttpFetch::Policy policy;
};

TEST_F(HttpFetchTls, VerifiesTheServerAndKeepsToThePolicy) {
  ASSERT_TRUE(made);
  auto answer = HttpFetch(policy).get(server->base() + "/small");
  EXPECT_TRUE(answer.success()) << answer.error;
  EXPECT_EQ(answer.body, "hello");
  EXPECT_EQ(HttpFetch(policy).get(server->base() + "/here").body, "hello");

  // Without trusting the certificate nothing is fetched.
  HttpFetch::Policy untrusting = policy;
  untrusting.caFile.clear();
  EXPECT_EQ(HttpFetch(untrusting).get(server->base() + "/small").outcome, HttpFetch::Outcome::offline);

  struct Case {
    const char* target;
    HttpFetch::Outcome outcome;
  };
  const Case cases[] = {
      {"/huge", HttpFetch::Outcome::tooLarge},
      {"/away", HttpFetch::Outcome::refused},
      {"/plain", HttpFetch::Outcome::refused},
  };
  for (const auto& c : cases) {
    auto refused = HttpFetch(policy).get(server->base() + c.target);
    EXPECT_EQ(refused.outcome, c.outcome) << c.target << " " << refused.error;
    EXPECT_TRUE(refused.body.empty());
  }
}

TEST_F(HttpFetchTls, DownloadsLeaveOnlyWholeAnswers) {
  ASSERT_TRUE(made);
  HttpFetch fetch(policy);
  EXPECT_TRUE(fetch.download(server->base() + "/small", temp.file("ok")).success());
  EXPECT_EQ(FileIO::read(temp.file("ok")), "hello");
  // An existing file is never written into.
  EXPECT_EQ(fetch.download(server->base() + "/small", temp.file("ok")).outcome, HttpFetch::Outcome::localError);
  for (const char* target : {"/huge", "/missing", "/away"}) {
    auto answer = fetch.download(server->base() + target, temp.file("part"));
    EXPECT_FALSE(answer.success()) << target;
    EXPECT_FALSE(FileIO::exists(temp.file("part"))) << target;
  }
  std::atomic<bool> cancel{true};
  EXPECT_EQ(fetch.download(server->base() + "/huge", temp.file("part"), &cancel).outcome,
            HttpFetch::Outcome::cancelled);
  EXPECT_FALSE(FileIO::exists(temp.file("part")));
}

// A server that sends a byte now and then never ends a transfer by itself: the stall floor does,
// and a body cut short of its announced length is never taken as whole.
TEST_F(HttpFetchTls, StalledAndShortAnswersFail) {
  ASSERT_TRUE(made);
  LoopbackServer odd(
      [](const std::string& target) {
        LoopbackServer::Reply reply(200, "audio/wav", std::string(400, 'x'));
        if (target == "/trickle") reply.trickleBytesPerSecond = 2;
        if (target == "/short") reply.pauseAt = 100, reply.cut = true;
        // Chunks that end before the stated length: the chunks alone would read as a whole body.
        if (target == "/chunked") reply.chunkedShortBy = 300;
        return reply;
      },
      temp.file("cert.pem"), temp.file("key.pem"));
  HttpFetch::Policy stalling = policy;
  stalling.idleTimeoutSeconds = 1;
  stalling.stallBytesPerSecond = 64;
  for (const char* target : {"/trickle", "/short", "/chunked"}) {
    SCOPED_TRACE(target);
    auto answer = HttpFetch(stalling).download(odd.base() + target, temp.file("odd.wav"));
    EXPECT_EQ(answer.outcome, HttpFetch::Outcome::offline) << answer.error;
    EXPECT_FALSE(FileIO::exists(temp.file("odd.wav")));
    EXPECT_FALSE(HttpFetch(stalling).get(odd.base() + target).success());
  }
}

// Streamed audio as the player reads it: the file is readable from the first bytes, the rest is
// read as it comes, and a cut, refused or cancelled transfer leaves no file behind.
TEST_F(HttpFetchTls, StreamedAudioIsReadWhileItArrivesAndLeavesNothingWhenItFails) {
  ASSERT_TRUE(made);
  using namespace AudioFixtures;
  const auto data = testSignal(1, 44100);
  write(temp.file("src.wav"), data, 44100, AudioFileType::wav);
  const std::string wav = FileIO::read(temp.file("src.wav")).value_or("");
  enum class Ending { completes, cut, cancelled };
  struct Case {
    Ending ending;
    const char* name;
  };
  const Case cases[] = {{Ending::completes, "whole.wav"}, {Ending::cut, "cut.wav"}, {Ending::cancelled, "gone.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> go;
    auto resumed = go.get_future().share();
    LoopbackServer paused(
        [&](const std::string&) {
          LoopbackServer::Reply reply(200, "audio/wav", wav);
          reply.pauseAt = int64_t(wav.size() / 2);
          reply.resume = [resumed] { resumed.wait_for(std::chrono::seconds(10)); };
          reply.cut = c.ending == Ending::cut;
          return reply;
        },
        temp.file("cert.pem"), temp.file("key.pem"));
    const std::string path = temp.file(c.name);
    std::atomic<bool> cancel{false};
    auto answer = std::async(std::launch::async,
                             [&] { return HttpFetch(policy).stream(paused.base() + "/a.wav", path, &cancel); });

    // Half the file is in and the transfer waits: the reader plays that half already. Waiting for
    // the half on disk first keeps a loaded machine's slow handshake out of the verdict.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FileIO::size(path).value_or(0) < int64_t(wav.size() / 2) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto reader = AudioFileReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->length(), 44100);
    const int64_t ready = reader->framesReady();
    EXPECT_GT(ready, 10000);
    EXPECT_LT(ready, 44100);
    PcmBuffer buffer(reader->processingFormat(), uint32_t(ready));
    ASSERT_EQ(int64_t(reader->read(buffer)), ready);
    EXPECT_TRUE(std::equal(buffer.channel(0), buffer.channel(0) + ready, data[0].begin()));

    if (c.ending == Ending::cancelled) {
      cancel = true;
      EXPECT_EQ(answer.get().outcome, HttpFetch::Outcome::cancelled);
      go.set_value();
      EXPECT_THROW(readRest(*reader), AudioFileError);
    } else {
      go.set_value();
      if (c.ending == Ending::completes) {
        const auto rest = readRest(*reader);
        EXPECT_TRUE(std::equal(rest[0].begin(), rest[0].end(), data[0].begin() + ready));
        EXPECT_EQ(int64_t(rest[0].size()), 44100 - ready);
        EXPECT_TRUE(answer.get().success());
        EXPECT_EQ(FileIO::read(path), wav) << "the whole file, at its own size";
        continue;
      }
      EXPECT_THROW(readRest(*reader), AudioFileError);
      EXPECT_FALSE(answer.get().success());
    }
    EXPECT_FALSE(FileIO::exists(path)) << "nothing half-written is left";
  }

  // An error page served as audio is no audio to the reader.
  LoopbackServer page([](const std::string&) { return LoopbackServer::Reply(200, "text/html", "<html>Error</html>"); },
                      temp.file("cert.pem"), temp.file("key.pem"));
  EXPECT_TRUE(HttpFetch(policy).stream(page.base() + "/b.wav", temp.file("page.wav")).success());
  EXPECT_THROW(AudioFileReader::open(temp.file("page.wav")), AudioFileError);
}

}  // namespace
