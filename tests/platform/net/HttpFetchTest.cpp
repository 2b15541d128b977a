#include "platform/net/HttpFetch.h"

#include "platform/os/FileIO.h"
#include "support/LoopbackServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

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

}  // namespace
