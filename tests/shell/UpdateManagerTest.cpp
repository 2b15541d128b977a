/*
 * Checks how the updater decides whether to offer a version. Tables of input go through the pure
 * decisions first: comparing stamps, allowing addresses, reading build times and sorting server
 * answers into offer, withdrawn or unchanged. Then whole checks run against a local HTTPS server
 * and show how those outcomes change the remembered offer and the failure text. A check reports
 * through the main queue, so the fixture pumps it until the callback has run.
 */
#include "shell/UpdateManager.h"

#include "platform/queues/MainQueue.h"
#include "support/HttpsTestServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using Info = UpdateManager::Info;
using Kind = UpdateManager::Outcome::Kind;

// A stamp is a day with an optional part after a dot. Different days are compared alone, so
// 20250102 without a time beats 20250101 with time 9. Within a day the later build time wins and a
// tie does not: 5 beats 4, but 4 does not beat 4. Identical stamps are never newer, whatever the
// times. A missing time on either side lets a different stamp of the same day through, while
// verifyPackageVersion refuses a package without one.
TEST(UpdateDecisions, IsNewerTable) {
  struct Case {
    std::string remote;
    std::optional<double> remoteTime;
    std::string local;
    std::optional<double> localTime;
    bool newer;
  };
  const Case cases[] = {
      {"20250102", std::nullopt, "20250101", 9, true},
      {"20250101", 9, "20250102", 1, false},
      {"20250101.2", 5, "20250101.2", 1, false},
      {"20250101.2", std::nullopt, "20250101.1", 1, true},
      {"20250101.2", 5, "20250101.1", std::nullopt, true},
      {"20250101.2", 5, "20250101.1", 4, true},
      {"20250101.2", 4, "20250101.1", 4, false},
      {"20250101.2", 3, "20250101.1", 4, false},
      {"2025x101", std::nullopt, "20250101", std::nullopt, false},
      {"", std::nullopt, "0", std::nullopt, false},
      {"20250101", std::nullopt, "0", std::nullopt, true},
      {"20250101", std::nullopt, "dev", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpdateManager::isNewer(c.remote, c.remoteTime, c.local, c.localTime), c.newer)
        << c.remote << " " << c.local;
}

// The scheme and host ignore case, and a port may follow. The host is compared whole: text before
// an @ is not the host, and a longer name that merely begins with an allowed one does not match.
TEST(UpdateDecisions, DownloadAddresses) {
  const std::vector<std::string> hosts = {"updates.example.org"};
  const std::pair<const char*, bool> cases[] = {
      {"https://updates.example.org/a.tar.xz", true},
      {"HTTPS://UPDATES.EXAMPLE.ORG/a", true},
      {"https://updates.example.org:8443/a", true},
      {"http://updates.example.org/a", false},
      {"https://other.example.org/a", false},
      {"https:///a", false},
      {"updates.example.org/a", false},
      {"https://updates.example.org@evil.org/a", false},
      {"https://updates.example.org.evil.org/a", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(UpdateManager::isAllowedDownloadURL(url, hosts), allowed) << url;
}

// A text counts only if all of it is a number, so " 13" and "13x" do not. buildTime is tried first
// and QDLBuildTime fills in when it is unusable: " 13" beside 7 gives 7.
TEST(UpdateDecisions, BuildTimesFromNumbersOrWholeTexts) {
  using nlohmann::json;
  const std::pair<json, std::optional<double>> cases[] = {
      {json{{"buildTime", 12.5}}, 12.5},
      {json{{"buildTime", "13"}}, 13},
      {json{{"buildTime", " 13"}, {"QDLBuildTime", 7}}, 7},
      {json{{"buildTime", "13x"}}, std::nullopt},
      {json{{"QDLBuildTime", "8"}}, 8},
      {json{{"buildTime", nullptr}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [manifest, time] : cases) EXPECT_EQ(UpdateManager::manifestBuildTime(manifest), time) << manifest;
}

TEST(UpdateDecisions, ServerAnswers) {
  UpdateManager::Configuration configuration;
  configuration.allowedHosts = {"updates.example.org"};
  configuration.currentStamp = "20250101";
  const std::string newer = R"({"stamp":"20250301","zip":"https://updates.example.org/p"})";
  struct Case {
    long status;
    bool transportFailed;
    std::string body;
    Kind kind;
  };
  // Withdrawn needs a clear answer: a readable stamp that is not newer, or status 404 or 410.
  // Other statuses, a failed transfer and unusable content give unchanged, so a passing fault does
  // not cancel an offer. A failed transfer outweighs even status 200 with a good body, and a stamp
  // given as a number is unusable.
  const Case cases[] = {
      {200, false, newer, Kind::offer},
      {200, false, R"({"stamp":"20250101","zip":"https://updates.example.org/p"})", Kind::withdrawn},
      {200, false, R"({"stamp":"20241231","zip":"https://updates.example.org/p"})", Kind::withdrawn},
      {404, false, "gone", Kind::withdrawn},
      {410, false, "", Kind::withdrawn},
      {500, false, newer, Kind::unchanged},
      {304, false, newer, Kind::unchanged},
      {200, true, newer, Kind::unchanged},
      {200, false, "{not json", Kind::unchanged},
      {200, false, R"({"stamp":20250301,"zip":"https://updates.example.org/p"})", Kind::unchanged},
      {200, false, R"({"stamp":"20250301","zip":"http://updates.example.org/p"})", Kind::unchanged},
      {200, false, R"({"stamp":"later","zip":"https://updates.example.org/p"})", Kind::unchanged},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpdateManager::evaluate(c.status, c.transportFailed, c.body, configuration).kind, c.kind)
        << c.status << " " << c.body;
}

struct LiveCheck : testing::Test {
  // Must be declared before the server, which is built with its path.
  TempFolder folder;
  HttpsTestServer server{folder.path()};

  UpdateManager::Configuration configuration() {
    UpdateManager::Configuration c;
    c.manifestURL = server.url("/manifest.json");
    c.allowedHosts = {"127.0.0.1"};
    c.certificateAuthorities = server.certificateFile();
    c.currentStamp = "20250101";
    return c;
  }

  std::optional<Info> check(UpdateManager& manager) {
    // The outer optional tells whether the callback has run; the inner one is its answer, which
    // may rightly be none.
    std::optional<std::optional<Info>> result;
    manager.check([&](const std::optional<Info>& info) { result = info; });
    // The callback writes to a local by reference, so the wait must cover the whole check.
    EXPECT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 15));
    // A check that timed out reads as none too, but the line above has then already failed the
    // test.
    return result.value_or(std::nullopt);
  }
};

TEST_F(LiveCheck, OfferIsKeptThroughFailuresAndClearedWhenWithdrawn) {
  UpdateManager manager(configuration());
  std::vector<std::string> announced;
  auto hearing = manager.offers.observe([&](const Info& info) { announced.push_back(info.stamp); });
  Info offer{"20250301", server.url("/p.tar")};
  // The address comes from the expected offer, so the comparisons below cover both stamp and
  // address.
  server.route("/manifest.json", {200, R"({"stamp":"20250301","zip":")" + offer.zipURL + R"("})"});
  EXPECT_EQ(check(manager), offer);
  EXPECT_EQ(manager.available, offer);
  EXPECT_EQ(announced, std::vector<std::string>{"20250301"});

  EXPECT_EQ(manager.lastFailure, std::nullopt);

  // A failed check says why, so the user is not told the version is the newest.
  struct Step {
    HttpsTestServer::Reply reply;
    std::optional<Info> remembered;
    std::string failure;  // its start; empty: none
  };
  // The order matters. The offer from the first check has to survive the three failures, and the
  // 404 comes last because it clears it.
  const Step steps[] = {
      {{500, "oops"}, offer, "The update server answered with status 500."},
      {{200, R"({"stamp":"20250301","zip":")" + offer.zipURL + R"("})", 40},
       offer,
       "The update server could not be reached: "},  // cut off
      {{200, "<html>"}, offer, "The update server's answer could not be read."},
      {{404, "none"}, std::nullopt, ""},
  };
  for (const auto& step : steps) {
    server.route("/manifest.json", step.reply);
    // The callback answers for this check alone and gives none, even while available still holds
    // the earlier offer.
    EXPECT_EQ(check(manager), std::nullopt);
    EXPECT_EQ(manager.available, step.remembered) << step.reply.status;
    if (step.failure.empty())
      EXPECT_EQ(manager.lastFailure, std::nullopt);
    else
      EXPECT_EQ(manager.lastFailure.value_or("").rfind(step.failure, 0), 0u) << manager.lastFailure.value_or("none");
  }
  EXPECT_GT(manager.lastCheck, Clock::distantPast());
}

// The three managers ask for the same valid answer, so only the certificate or the scheme can turn
// it down. The accepted check at the end proves that the answer itself was good.
TEST_F(LiveCheck, OnlyTheTrustedCertificateAndHttpsAreAccepted) {
  server.route("/manifest.json", {200, R"({"stamp":"20250301","zip":")" + server.url("/p") + R"("})"});
  auto untrusted = configuration();
  untrusted.certificateAuthorities = folder.write("other.pem", "");
  UpdateManager a(untrusted);
  EXPECT_EQ(check(a), std::nullopt);
  auto plain = configuration();
  // Drops the five letters of https and puts http in front, so host, port and path stay the same.
  plain.manifestURL = "http" + plain.manifestURL.substr(5);
  UpdateManager b(plain);
  EXPECT_EQ(check(b), std::nullopt);
  UpdateManager trusted(configuration());
  EXPECT_TRUE(check(trusted));
}

}  // namespace
