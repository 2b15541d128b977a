/*
 * Runs whole installs against a local HTTPS server. Packages are built in memory as tar archives,
 * signed with a test key, published, and then downloaded, checked, installed and started by the
 * code under test. A plan only names the address, so publish has to come before run. Refused and
 * failed installs must leave the old program in place with no leftovers beside it. The last test
 * covers the version check alone, without server or archive.
 */
#include "shell/UpdateInstall.h"

#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "support/HttpsTestServer.h"
#include "support/TempFolder.h"
#include "support/TestSigner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// One ustar record; declaredSize beyond 8 GiB uses the base-256 size form.
std::string tarEntry(const std::string& name, char type, const std::string& body, const std::string& link = "",
                     std::optional<uint64_t> declaredSize = std::nullopt, unsigned mode = 0755) {
  char header[512] = {};
  // At most 99 bytes are copied, so the 100-byte field keeps its closing zero.
  std::memcpy(header, name.data(), std::min<size_t>(name.size(), 99));
  std::snprintf(header + 100, 8, "%07o", mode);
  std::snprintf(header + 108, 8, "%07o", 0u);
  std::snprintf(header + 116, 8, "%07o", 0u);
  // The header can claim a size the body does not have, so a 10 GiB entry costs no data.
  uint64_t size = declaredSize.value_or(body.size());
  // Eleven octal digits hold 33 bits, so 2^33 is the first size that does not fit.
  if (size < (uint64_t(1) << 33)) {
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  } else {
    // The high bit marks the base-256 form; the size follows with its lowest byte at 135. For 10
    // GiB, which is 0x280000000, byte 131 becomes 2 and byte 132 becomes 0x80.
    header[124] = char(0x80);
    for (int i = 0; i < 8; ++i) header[135 - i] = char((size >> (8 * i)) & 0xFF);
  }
  std::snprintf(header + 136, 12, "%011o", 0u);
  header[156] = type;
  std::memcpy(header + 157, link.data(), std::min<size_t>(link.size(), 99));
  // Six bytes, so the closing zero of the text is copied too.
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  // The checksum counts its own field as eight spaces, so this comes before the sum, and the other
  // fields must be filled in by now.
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  // The cast matters where char is signed: the 0x80 size mark would otherwise be subtracted.
  for (char c : header) sum += static_cast<unsigned char>(c);
  // Writes six digits and a zero; the eighth byte stays a space.
  std::snprintf(header + 148, 8, "%06o", sum);
  std::string out(header, 512);
  out += body;
  // Pads the body to whole 512-byte blocks: 1 byte gets 511 more, and the outer modulo gives a
  // full block none.
  out.append((512 - body.size() % 512) % 512, '\0');
  return out;
}

// Two blocks of zeros end a tar archive.
std::string tarEnd() { return std::string(1024, '\0'); }

// The marker file shows both that the new program ran and which process id it was handed. The path
// stands in single quotes, so it must not contain one.
std::string startScript(const std::string& marker) {
  return "#!/bin/sh\necho \"started from $TAMBRELIX_RELAUNCH_FROM\" > '" + marker + "'\n";
}

// Carries no QDLBuildTime, so these packages cannot be told apart by build time within one day.
std::string packageRecord(const std::string& version) {
  return R"({"CFBundleIdentifier":"fi.quendral.tambrelix","CFBundleVersion":")" + version + R"("})";
}

// The entry types are 5 for a folder, 0 for a file and 2 for a link. The link stays inside the
// package and must be accepted.
std::string goodPackage(const std::string& marker, const std::string& version = "20250301") {
  return tarEntry("TAMBRELIX.app/", '5', "") + tarEntry("TAMBRELIX.app/package.json", '0', packageRecord(version)) +
         tarEntry("TAMBRELIX.app/bin/", '5', "") + tarEntry("TAMBRELIX.app/bin/tambrelix", '0', startScript(marker)) +
         tarEntry("TAMBRELIX.app/bin/link", '2', "", "tambrelix") + tarEnd();
}

struct Install : testing::Test {
  // Declared before the server, which is built with its path, and so also destroyed after it.
  TempFolder folder;
  HttpsTestServer server{folder.path()};
  TestSigner signer;
  std::string installed = folder.file("apps/TAMBRELIX");
  // Lies outside apps, so it does not disturb the count in entriesBeside.
  std::string marker = folder.file("relaunched.txt");
  std::string oldScript = "#!/bin/sh\nexit 0\n";

  void SetUp() override {
    // createDirectories gives back something only on failure, hence the reversed check.
    ASSERT_FALSE(FileIO::createDirectories(installed + "/bin"));
    std::ofstream(installed + "/bin/tambrelix") << oldScript;
    chmod((installed + "/bin/tambrelix").c_str(), 0755);
  }

  // The signature is served at the package address plus .sig. A missingBytes above zero makes the
  // package reply end early.
  void publish(const std::string& package, const std::string& signature, size_t missingBytes = 0) {
    server.route("/p.tar", {200, package, missingBytes});
    server.route("/p.tar.sig", {200, signature});
  }

  UpdateInstall::Plan plan(const std::string& stamp = "20250301") {
    UpdateInstall::Plan p;
    p.offer = {stamp, server.url("/p.tar")};
    p.configuration.allowedHosts = {"127.0.0.1"};
    p.configuration.certificateAuthorities = server.certificateFile();
    // Older than the default stamp, so a plan without arguments is a real upgrade.
    p.configuration.currentStamp = "20250101";
    p.configuration.publicKeyPem = signer.publicKeyPem();
    p.configuration.installFolder = installed;
    p.configuration.relaunchWatchSeconds = 0.3;
    // An arbitrary number that has to turn up again in the marker file.
    p.runningPid = 4321;
    return p;
  }

  std::vector<std::string> stages;
  // Stages add up over the runs of one test, as nothing clears them.
  std::optional<std::string> run(const UpdateInstall::Plan& p) {
    return UpdateInstall::run(p, [&](const std::string& stage) { stages.push_back(stage); });
  }

  // What lies beside the installed folder: nothing but itself once an install has ended.
  size_t entriesBeside() const {
    auto range = std::filesystem::directory_iterator(folder.file("apps"));
    return size_t(std::distance(begin(range), end(range)));
  }

  void expectUntouched() {
    EXPECT_EQ(FileIO::read(installed + "/bin/tambrelix"), oldScript);
    EXPECT_EQ(entriesBeside(), 1u);
  }
};

TEST_F(Install, SignedPackageReplacesTheFolderAndRelaunches) {
  auto package = goodPackage(marker);
  publish(package, signer.sign(package));
  EXPECT_EQ(run(plan()), std::nullopt);
  // The list is compared whole, so a new, dropped or reordered stage text fails here.
  EXPECT_EQ(stages, (std::vector<std::string>{"Verifying…", "Installing…", "Restarting…"}));
  EXPECT_EQ(FileIO::read(installed + "/package.json"), packageRecord("20250301"));
  // The new program is a process of its own and may write the marker after run has returned, so
  // this polls for about 2 seconds.
  for (int i = 0; i < 100 && !FileIO::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(FileIO::read(marker), "started from 4321\n");
  EXPECT_EQ(entriesBeside(), 1u);
}

TEST_F(Install, RefusedPackagesLeaveTheInstalledFolderAlone) {
  auto good = goodPackage(marker);
  auto withEntry = [&](const std::string& entry) { return tarEntry("TAMBRELIX.app/", '5', "") + entry + tarEnd(); };
  struct Case {
    const char* name;
    std::string package;
    std::string signature;  // empty: a right one
    size_t missingBytes;
    std::string stamp;
    std::string expected;  // the start of the failure text
  };
  // Each case is built to trip one check. The older package is advertised under its own stamp, so
  // the versions match and only the comparison with 20250101 can refuse it. The wrong signature
  // comes from the right key but covers other content.
  const Case cases[] = {
      {"wrong signature", good, signer.sign(good + "x"), 0, "20250301",
       "Update rejected: the signature does not match"},
      {"older version", goodPackage(marker, "20241201"), "", 0, "20241201",
       "Update rejected: package is not newer than the installed version"},
      {"not the advertised version", goodPackage(marker, "20250302"), "", 0, "20250301",
       "Update rejected: package version does not match the advertised version"},
      {"truncated download", good, "", 4096, "20250301", "Download failed: "},
      {"parent step", withEntry(tarEntry("TAMBRELIX.app/../../evil", '0', "x")), "", 0, "20250301",
       "Update rejected: unsafe package (path leaving the folder"},
      {"absolute path", withEntry(tarEntry("/tmp/evil", '0', "x")), "", 0, "20250301",
       "Update rejected: unsafe package (absolute path"},
      {"symlink out", withEntry(tarEntry("TAMBRELIX.app/out", '2', "", "../../../etc")), "", 0, "20250301",
       "Update rejected: unsafe package (link out of the folder"},
      {"10 GiB declared", withEntry(tarEntry("TAMBRELIX.app/big", '0', "", "", uint64_t(10) << 30)), "", 0, "20250301",
       "Update rejected: unsafe package (more than"},
      {"no package folder", tarEntry("other/", '5', "") + tarEnd(), "", 0, "20250301",
       "Update package did not contain TAMBRELIX.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces what the previous case published. Cases without their own signature get a valid
    // one, so the refusal comes from a different check.
    publish(c.package, c.signature.empty() ? signer.sign(c.package) : c.signature, c.missingBytes);
    auto failure = run(plan(c.stamp));
    ASSERT_TRUE(failure);
    // Searching from position 0 backwards can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(failure->rfind(c.expected, 0), 0u) << *failure;
    expectUntouched();
    // No marker means the refused package's program did not run.
    EXPECT_FALSE(FileIO::exists(marker));
  }
}

// Signature and version are in order here, so the failure comes from the start alone: the program
// exits with 3 during the watch time. The old folder must still be in place afterwards.
TEST_F(Install, FailedRelaunchKeepsTheRunningVersionInstalled) {
  auto package = tarEntry("TAMBRELIX.app/", '5', "") +
                 tarEntry("TAMBRELIX.app/package.json", '0', packageRecord("20250301")) +
                 tarEntry("TAMBRELIX.app/bin/", '5', "") +
                 tarEntry("TAMBRELIX.app/bin/tambrelix", '0', "#!/bin/sh\nexit 3\n") + tarEnd();
  publish(package, signer.sign(package));
  auto failure = run(plan());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("Restart failed: the new version did not start (it ended at once with status 3)", 0), 0u)
      << *failure;
  expectUntouched();
}

TEST_F(Install, OneInstallAtATime) {
  UpdateManager manager(plan().configuration);
  std::vector<std::string> failures;
  manager.install(nullptr, [&](const std::string& text) { failures.push_back(text); });
  // Checked without pumping the queue, so this refusal has to be reported before install returns.
  EXPECT_EQ(failures, std::vector<std::string>{"No update available"});
  // A refusal must not leave the flag set, or the next install would be turned down as already
  // running.
  EXPECT_FALSE(manager.isInstalling);
  auto package = goodPackage(marker);
  publish(package, signer.sign(package));
  manager.available = plan().offer;
  bool quit = false;
  // A finished install ends in a request to quit; here it only sets a flag the test can wait for.
  manager.requestQuit = [&] { quit = true; };
  manager.install(nullptr, [&](const std::string& text) { failures.push_back(text); });
  // The main queue has not run since the first call, so that install is still under way.
  manager.install(nullptr, [&](const std::string& text) { failures.push_back(text); });
  EXPECT_EQ(failures.back(), "An update is already being installed");
  EXPECT_TRUE(MainQueue::runUntil([&] { return quit; }, 20));
  // Still two failures, so the install that went through reported none.
  EXPECT_EQ(failures.size(), 2u);
}

TEST(UpdatePackageVersion, ChecksInOrder) {
  const std::string id = "fi.quendral.tambrelix";
  auto record = [](const std::string& body) { return std::optional<std::string>(body); };
  struct Case {
    std::optional<std::string> record;
    std::string advertised;
    std::string installed;
    std::optional<double> installedTime;
    std::optional<std::string> expected;
  };
  // Stamps 20250101.2 and 20250101.1 share a day, so the build time decides. Against an installed
  // time of 5, a package time of 6 passes, the text "5" counts as equal and is refused, and a
  // missing time is refused. With no installed time, even 1 passes.
  const Case cases[] = {
      {std::nullopt, "20250301", "20250101", {}, "Update rejected: package has no readable Info.plist"},
      {record("[1]"), "20250301", "20250101", {}, "Update rejected: package has no readable Info.plist"},
      {record(R"({"CFBundleIdentifier":"x","CFBundleVersion":"20250301"})"),
       "20250301",
       "20250101",
       {},
       "Update rejected: package is a different app"},
      {record(packageRecord("20250302")),
       "20250301",
       "20250101",
       {},
       "Update rejected: package version does not match the advertised version"},
      {record(packageRecord("2025x")), "2025x", "20250101", {}, "Update rejected: unreadable version stamp"},
      {record(packageRecord("20250301")), "20250301", "20250101", {}, std::nullopt},
      {record(packageRecord("20250101")),
       "20250101",
       "20250101",
       {},
       "Update rejected: package is not newer than the installed version"},
      {record(packageRecord("20250101.2")), "20250101.2", "20250101.1", 5,
       "Update rejected: same-day package has no build time"},
      {record(R"({"CFBundleIdentifier":"fi.quendral.tambrelix","CFBundleVersion":"20250101.2","QDLBuildTime":6})"),
       "20250101.2", "20250101.1", 5, std::nullopt},
      {record(R"({"CFBundleIdentifier":"fi.quendral.tambrelix","CFBundleVersion":"20250101.2","QDLBuildTime":"5"})"),
       "20250101.2", "20250101.1", 5, "Update rejected: package is not newer than the installed version"},
      {record(R"({"CFBundleIdentifier":"fi.quendral.tambrelix","CFBundleVersion":"20250101.2","QDLBuildTime":1})"),
       "20250101.2", "20250101.1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpdateInstall::verifyPackageVersion(c.record, id, c.advertised, c.installed, c.installedTime), c.expected)
        << c.record.value_or("(none)");
}

}  // namespace
