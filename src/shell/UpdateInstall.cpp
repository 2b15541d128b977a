/*
 * Runs one update from start to end on the calling thread and returns at the first problem with
 * its text. Package and signature are fetched into a work folder, the signature is checked, the
 * archive is unpacked into a staging folder, and its own record is compared with the offer. The
 * installed folder is not touched before the swap; afterwards the staging path holds the previous
 * version, ready to be swapped back if the launch fails. Cleanup removes both folders on every
 * return, along with whichever version ended up in staging.
 */
#include "shell/UpdateInstall.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/net/HttpClient.h"
#include "platform/update/DetachedLaunch.h"
#include "platform/update/FolderSwap.h"
#include "platform/update/PackageArchive.h"
#include "platform/update/PackageSignature.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace UpdateInstall {
namespace {

// A folder only this user can enter, made afresh (never one that was already there).
std::optional<std::string> makePrivateFolder(const std::string& path) {
  // mkdir fails when the name is taken, even by a link, and the umask can only narrow 0700.
  if (mkdir(path.c_str(), 0700) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::optional<std::string> download(const std::string& url, const std::string& file, int64_t maximumBytes,
                                    const UpdateManager::Configuration& configuration) {
  HttpClient::Request request;
  request.url = url;
  request.timeoutSeconds = 600;
  request.certificateAuthorities = configuration.certificateAuthorities;
  request.toFile = file;
  request.maximumBytes = maximumBytes;
  auto response = HttpClient::get(request);
  // A transport error comes first because the status means little without a complete answer. An
  // empty body with status 200 is a failure too, so verification does not begin on an empty file.
  if (response.transportError) return *response.transportError;
  if (response.status != 200) return "HTTP status " + std::to_string(response.status);
  if (response.bytes == 0) return std::string("no data");
  return std::nullopt;
}

// Everything after the download: the work folder goes whatever happens.
struct Cleanup {
  std::vector<std::string> folders;
  ~Cleanup() {
    for (const auto& folder : folders) FileIO::removeTree(folder).ignore("a work folder left behind is only temporary");
  }
};

}  // namespace

std::optional<std::string> verifyPackageVersion(const std::optional<std::string>& packageRecord,
                                                const std::string& identifier, const std::string& advertisedStamp,
                                                const std::string& installedStamp,
                                                std::optional<double> installedBuildTime) {
  // A missing record becomes JSON null and broken text a discarded value, without an exception.
  // Neither is an object, so both are rejected below.
  auto record = packageRecord ? nlohmann::json::parse(*packageRecord, nullptr, false) : nlohmann::json();
  if (!record.is_object()) return "Update rejected: package has no readable Info.plist";
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  // A missing or non-text key reads as none, which equals no identifier, so it is rejected here as
  // well.
  if (text("CFBundleIdentifier") != identifier) return "Update rejected: package is a different app";
  auto version = text("CFBundleVersion");
  if (version != advertisedStamp) return "Update rejected: package version does not match the advertised version";
  // version has a value from here on, since it just compared equal to the advertised stamp.
  auto packageDay = UpdateManager::stampDay(*version);
  auto installedDay = UpdateManager::stampDay(installedStamp);
  if (!packageDay || !installedDay) return "Update rejected: unreadable version stamp";
  // A later day settles it without any build time: day 12345679 over an installed 12345678 is
  // accepted.
  if (*packageDay > *installedDay) return std::nullopt;
  if (*packageDay < *installedDay || *version == installedStamp)
    return "Update rejected: package is not newer than the installed version";
  auto packageTime = UpdateManager::buildTime(record);
  if (!packageTime) return "Update rejected: same-day package has no build time";
  // Same day, different stamp: the build times decide. With 500 installed, 501 passes and 500 is
  // rejected; when the installed time is unknown, a package that has one passes.
  if (!installedBuildTime || *packageTime > *installedBuildTime) return std::nullopt;
  return "Update rejected: package is not newer than the installed version";
}

std::optional<std::string> run(const Plan& plan, const std::function<void(const std::string&)>& progress) {
  const auto& configuration = plan.configuration;
  const auto& installed = configuration.installFolder;
  if (installed.empty() || !FileIO::isDirectory(installed))
    return std::string("Update failed: the installed application cannot be found");
  Cleanup cleanup;
  std::string baseError;
  auto base = Folders::temporaryBase(&baseError);
  if (!base) return "Update failed: " + baseError;
  // One token names both the work and the staging folder, so separate runs do not meet in either.
  std::string token = Uuid::make();
  std::string work = Paths::join(*base, "TAMBRELIX-update-" + token);
  if (auto problem = makePrivateFolder(work)) return "Update failed: " + *problem;
  // Listed only after it was made here: otherwise a folder that already had this name would be
  // deleted on the way out.
  cleanup.folders.push_back(work);

  std::string package = Paths::join(work, "update.pkg");
  std::string signatureFile = Paths::join(work, "update.sig");
  if (auto problem = download(plan.offer.zipURL, package, configuration.maximumPackageBytes, configuration))
    return "Download failed: " + *problem;
  // The signature is expected at the package address plus ".sig" and may take at most 4096 bytes.
  if (auto problem = download(plan.offer.zipURL + ".sig", signatureFile, 4096, configuration))
    return "Download failed: " + *problem;

  progress("Verifying…");
  auto signature = FileIO::read(signatureFile);
  if (!signature) return std::string("Download failed: no data");
  // Comes before unpacking, so the archive reader does not get a package whose signature failed.
  if (auto problem =
          PackageSignature::verify(configuration.publicKeyPem, package, *signature, configuration.maximumPackageBytes))
    return "Update rejected: " + *problem;
  // Unpacked beside the installed folder, on its file system, so the swap is one rename.
  std::string staging = Paths::join(Paths::parent(installed), ".TAMBRELIX-update-" + token);
  if (auto problem = makePrivateFolder(staging)) return "Update failed: " + *problem;
  cleanup.folders.push_back(staging);
  if (auto problem = PackageArchive::unpack(package, staging, configuration.maximumUnpackedBytes))
    return "Update rejected: unsafe package (" + *problem + ")";
  std::string fresh = Paths::join(staging, packageFolderName);
  // A link under the expected name is refused even if it leads to a folder, since the swap must
  // move the unpacked folder itself.
  if (!FileIO::isDirectory(fresh) || FileIO::isSymlink(fresh))
    return std::string("Update package did not contain TAMBRELIX.app");
  // The signature says nothing about age: a correctly signed but older package, or one that
  // differs from the offer, is stopped here.
  if (auto rejection =
          verifyPackageVersion(FileIO::read(Paths::join(fresh, "package.json")), configuration.identifier,
                               plan.offer.stamp, configuration.currentStamp, configuration.currentBuildTime))
    return rejection;

  progress("Installing…");
  // Lets all users enter and read the application's top folder, whatever mode unpacking gave it.
  chmod(fresh.c_str(), 0755);
  if (auto problem = FolderSwap::exchange(fresh, installed)) return "Install failed: " + *problem;

  progress("Restarting…");
  auto started = DetachedLaunch::start(Paths::join(installed, configuration.relaunchProgram), {},
                                       {{"TAMBRELIX_RELAUNCH_FROM", std::to_string(plan.runningPid)}},
                                       configuration.relaunchWatchSeconds);
  // started holds the failure text, so a set value means that the launch did not succeed.
  if (started) {
    // The running version stays, and so does its installed copy.
    auto back = FolderSwap::exchange(fresh, installed);
    // back is set when swapping back failed. The new version then stays in place, and the previous
    // one goes with the staging folder.
    return "Restart failed: the new version did not start (" + *started + ")" +
           (back ? "; it stays installed for the next start" : "; this version stays installed");
  }
  return std::nullopt;
}

}  // namespace UpdateInstall
