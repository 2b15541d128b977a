/*
 * Looks for a newer build, keeps it as the current offer and installs it on request. check fetches
 * the manifest on the background queue and evaluate judges it there; the outcome then crosses to
 * the main queue, which updates available and lastFailure and tells the listeners. install copies
 * the offer into a plan that UpdateInstall::run works through in the background, its stages and
 * failure coming back over the main queue. These fields have no lock, so check and install belong
 * on the main thread, and the manager must outlive the work it queued.
 */
#include "shell/UpdateManager.h"

#include "platform/files/Paths.h"
#include "platform/net/HttpClient.h"
#include "platform/processes/ChildProcess.h"
#include "platform/processes/ProcessTable.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "shell/UpdateInstall.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Accepts a JSON number or a text that is a number from first to last character: "12.5" gives
// 12.5, "12.5x" none. strtod would skip leading white space, so that is refused beforehand.
std::optional<double> numberIn(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

// Going up twice from the executable gives the install folder: /opt/app/bin/program leads to
// /opt/app. If the executable's path is unknown, installFolder keeps its default;
// UpdateInstall::run turns an empty one away.
UpdateManager::Configuration UpdateManager::shippedConfiguration() {
  Configuration configuration;
  configuration.manifestURL = "https://updates.quendral.fi/tambrelix/linux/manifest.json";
  configuration.allowedHosts = {"updates.quendral.fi"};
  configuration.publicKeyPem =
      "-----BEGIN PUBLIC KEY-----\n"
      "MCowBQYDK2VwAyEA34rrilGzX0kGB/Xb506kxC+asjkfoxUN2KKwY0XVs1Q=\n"
      "-----END PUBLIC KEY-----\n";
  // The executable lives in <install folder>/bin.
  if (auto executable = ChildProcess::executablePath())
    configuration.installFolder = Paths::parent(Paths::parent(*executable));
  return configuration;
}

UpdateManager::UpdateManager(Configuration configuration) : configuration_(std::move(configuration)) {}

// Reads the first eight characters as a whole number, with an optional sign: "12345678-b" gives
// 12345678. What follows them is ignored, a shorter stamp is read as it is, and an empty one, a
// lone sign or any other character gives none.
std::optional<int64_t> UpdateManager::stampDay(const std::string& stamp) {
  std::string day = stamp.substr(0, 8);
  size_t start = !day.empty() && (day[0] == '+' || day[0] == '-') ? 1 : 0;
  if (start == day.size()) return std::nullopt;
  for (size_t i = start; i < day.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(day[i]))) return std::nullopt;
  return std::strtoll(day.c_str(), nullptr, 10);
}

bool UpdateManager::isNewer(const std::string& remote, std::optional<double> remoteBuildTime, const std::string& local,
                            std::optional<double> localBuildTime) {
  auto remoteDay = stampDay(remote);
  auto localDay = stampDay(local);
  if (!remoteDay || !localDay) return false;
  // Different days settle the order, and build times count only within one day.
  if (*remoteDay != *localDay) return *remoteDay > *localDay;
  if (remote == local) return false;
  // Two different stamps of one day with a build time missing count as newer. The package check in
  // verifyPackageVersion is stricter and still asks for the package's own time.
  if (!remoteBuildTime || !localBuildTime) return true;
  return *localBuildTime < *remoteBuildTime;
}

bool UpdateManager::isAllowedDownloadURL(const std::string& url, const std::vector<std::string>& allowedHosts) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || lowercase(url.substr(0, schemeEnd)) != "https") return false;
  std::string authority = url.substr(schemeEnd + 3);
  // Cut at the first of these characters before looking for '@', so an '@' in the path or query
  // does not matter.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Credentials in the address are never wanted; "host@evil" must not pass as host.
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  if (!host.empty() && host[0] == '[') {
    // A bracketed IPv6 host keeps its brackets and loses the port. Without a closing bracket, npos
    // + 1 wraps to 0, the host becomes empty and the address is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  host = lowercase(host);
  if (host.empty()) return false;
  // The whole host must match, so subdomains do not pass. It was lowercased above and the list was
  // not, so entries in allowedHosts must be lower case. The port is not compared.
  return std::find(allowedHosts.begin(), allowedHosts.end(), host) != allowedHosts.end();
}

std::optional<double> UpdateManager::buildTime(const nlohmann::json& properties, const std::string& key) {
  if (!properties.is_object()) return std::nullopt;
  auto found = properties.find(key);
  if (found == properties.end()) return std::nullopt;
  return numberIn(*found);
}

std::optional<double> UpdateManager::manifestBuildTime(const nlohmann::json& manifest) {
  // A "buildTime" that is present but unreadable also falls through to the other key.
  if (auto time = buildTime(manifest, "buildTime")) return time;
  return buildTime(manifest, "QDLBuildTime");
}

UpdateManager::Outcome UpdateManager::evaluate(long status, bool transportFailed, const std::string& body,
                                               const Configuration& configuration) {
  using Kind = Outcome::Kind;
  if (transportFailed) return {};
  // Gone from the server means withdrawn, which makes check drop an earlier offer. Other statuses
  // except 200 give a default Outcome, as do transport errors.
  if (status == 404 || status == 410) return {Kind::withdrawn, std::nullopt};
  if (status != 200) return {};
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return {};
  auto stamp = manifest.find("stamp");
  auto zip = manifest.find("zip");
  if (stamp == manifest.end() || !stamp->is_string() || zip == manifest.end() || !zip->is_string()) return {};
  Info info{stamp->get<std::string>(), zip->get<std::string>()};
  // A foreign address or an unreadable stamp spoils the whole manifest, even if its build would be
  // newer.
  if (!isAllowedDownloadURL(info.zipURL, configuration.allowedHosts) || !stampDay(info.stamp)) return {};
  // A readable manifest with nothing newer also clears an earlier offer, for example after the
  // server went back to an older build.
  if (!isNewer(info.stamp, manifestBuildTime(manifest), configuration.currentStamp, configuration.currentBuildTime))
    return {Kind::withdrawn, std::nullopt};
  return {Kind::offer, info};
}

std::string UpdateManager::failureText(long status, const std::optional<std::string>& transportError) {
  if (transportError) return "The update server could not be reached: " + *transportError;
  if (status != 200) return "The update server answered with status " + std::to_string(status) + ".";
  // Status 200 but no usable manifest: broken JSON, missing keys, a refused address or an
  // unreadable stamp.
  return "The update server's answer could not be read.";
}

void UpdateManager::check(std::function<void(const std::optional<Info>&)> completion) {
  // Set when the check begins, so a failed one counts as well.
  lastCheck = Clock::now();
  // Copied on the calling thread, so the background task does not read the member.
  auto configuration = configuration_;
  GlobalQueue::async(GlobalQueue::Priority::utility, [this, configuration, completion = std::move(completion)] {
    HttpClient::Request request;
    request.url = configuration.manifestURL;
    request.timeoutSeconds = 8;
    request.certificateAuthorities = configuration.certificateAuthorities;
    auto response = HttpClient::get(request);
    auto outcome = evaluate(response.status, response.transportError.has_value(), response.body, configuration);
    std::optional<std::string> failure;
    if (outcome.kind == Outcome::Kind::unchanged) failure = failureText(response.status, response.transportError);
    MainQueue::async([this, outcome, failure, completion] {
      // Overwritten by each finished check, so a successful one clears the old failure. An
      // unchanged outcome leaves available as it was.
      lastFailure = failure;
      if (outcome.kind == Outcome::Kind::offer) {
        available = outcome.info;
        offers.post(*outcome.info);
      } else if (outcome.kind == Outcome::Kind::withdrawn) {
        available.reset();
      }
      if (completion) completion(outcome.info);
    });
  });
}

void UpdateManager::install(std::function<void(const std::string&)> progress,
                            std::function<void(const std::string&)> failed) {
  if (!available) {
    if (failed) failed("No update available");
    return;
  }
  if (isInstalling) {
    if (failed) failed("An update is already being installed");
    return;
  }
  // Stays set after success, so no second install can begin before the program quits; only a
  // failure clears it.
  isInstalling = true;
  if (progress) progress("Downloading…");
  // The plan holds its own copy of the offer, so a check that ends meanwhile cannot change what is
  // being installed.
  UpdateInstall::Plan plan{*available, configuration_, ProcessTable::selfPid()};
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [this, plan, progress, failed] {
    auto failure = UpdateInstall::run(plan, [progress](const std::string& stage) {
      MainQueue::async([progress, stage] {
        if (progress) progress(stage);
      });
    });
    MainQueue::async([this, failure, failed] {
      if (failure) {
        isInstalling = false;
        if (failed) failed(*failure);
        return;
      }
      if (requestQuit) requestQuit();
    });
  });
}
