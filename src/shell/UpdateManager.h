#pragma once
// The update check: fetches the maker's manifest over HTTPS, decides whether it offers a newer
// build than the running one and remembers the offer (cleared again when the server withdraws
// it). The decisions are pure functions; the request runs off the main thread and the state
// changes on the main queue.
#include "platform/queues/Clock.h"
#include "state/Observers.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class UpdateManager {
 public:
  struct Info {
    std::string stamp;
    std::string zipURL;
    bool operator==(const Info&) const = default;
  };

  struct Configuration {
    std::string manifestURL;
    std::vector<std::string> allowedHosts;  // lowercase host names downloads may come from
    std::string certificateAuthorities;     // PEM file trusted instead of the system's; empty: system
    std::string currentStamp = "0";
    std::optional<double> currentBuildTime;
    std::string marketingVersion = "1.0";
    // Installing: the key packages are signed with (Ed25519, PEM), the folder the running
    // application is installed in and the program started in it after the swap.
    std::string publicKeyPem;
    std::string identifier = "fi.quendral.tambrelix";
    std::string installFolder;
    std::string relaunchProgram = "bin/tambrelix";
    int64_t maximumPackageBytes = int64_t(512) << 20;
    int64_t maximumUnpackedBytes = int64_t(2) << 30;
    double relaunchWatchSeconds = 1.0;
  };
  static Configuration shippedConfiguration();

  // What one answer of the server means for the remembered offer.
  struct Outcome {
    enum class Kind { offer, withdrawn, unchanged };
    Kind kind = Kind::unchanged;
    std::optional<Info> info;  // with offer
    bool operator==(const Outcome&) const = default;
  };

  explicit UpdateManager(Configuration configuration);

  std::optional<Info> available;
  bool isInstalling = false;
  // Everyone who hears of each offer found (the page, the start-up picker while it is open).
  Observers<const Info&> offers;
  Clock::Date lastCheck = Clock::distantPast();
  // Why the last check learned nothing (the server unreachable, an unexpected status, an
  // unreadable answer); none after an answer that offered or withdrew an update.
  std::optional<std::string> lastFailure;

  // Asks the application to quit through its normal path (which asks about unsaved work) once
  // the new version runs.
  std::function<void()> requestQuit;

  // Installs the offer: progress gets the stage texts, failed the failure text (on the main
  // queue); one install at a time, a second call is refused at once.
  void install(std::function<void(const std::string&)> progress, std::function<void(const std::string&)> failed);

  // Starts one check; the completion gets the offer found, or none, on the main queue.
  void check(std::function<void(const std::optional<Info>&)> completion = nullptr);
  const Configuration& configuration() const { return configuration_; }

  // The build day: the first eight characters of a stamp as a decimal integer.
  static std::optional<int64_t> stampDay(const std::string& stamp);
  static bool isNewer(const std::string& remote, std::optional<double> remoteBuildTime, const std::string& local,
                      std::optional<double> localBuildTime);
  static bool isAllowedDownloadURL(const std::string& url, const std::vector<std::string>& allowedHosts);
  // A number, or the whole text of one without leading white space, under key.
  static std::optional<double> buildTime(const nlohmann::json& properties, const std::string& key = "QDLBuildTime");
  // "buildTime" first, then "QDLBuildTime".
  static std::optional<double> manifestBuildTime(const nlohmann::json& manifest);
  // The server's answer: a newer build is an offer; a readable manifest that offers nothing
  // newer, or a manifest that is gone (404, 410), withdraws an earlier offer; transport errors,
  // other statuses and unreadable bodies change nothing. Survives any body.
  static Outcome evaluate(long status, bool transportFailed, const std::string& body,
                          const Configuration& configuration);
  // The user's words for a check whose outcome changed nothing.
  static std::string failureText(long status, const std::optional<std::string>& transportError);

 private:
  Configuration configuration_;
};
