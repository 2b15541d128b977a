// What reaches the application shell from outside: a hand-over line, an instance's lock record,
// MIDI bytes, the update manifest, a package's own record and the package archive.
#include "FuzzSupport.h"
#include "platform/update/PackageArchive.h"
#include "shell/InstanceGuard.h"
#include "shell/InstanceHandOver.h"
#include "shell/MIDIListener.h"
#include "shell/UpdateInstall.h"
#include "shell/UpdateManager.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  InstanceHandOver::parse(text);
  InstanceGuard::parseRecord(text);
  if (auto word = MIDIListener::wordFromBytes(std::vector<unsigned char>(data, data + std::min<size_t>(size, 4))))
    MIDIListener::decode(*word);
  UpdateManager::Configuration configuration;
  configuration.allowedHosts = {"updates.example.org"};
  UpdateManager::evaluate(200, false, text, configuration);
  UpdateManager::isAllowedDownloadURL(text, configuration.allowedHosts);
  UpdateInstall::verifyPackageVersion(text, "fi.quendral.tambrelix", "20250101", "20240101", 1.0);
  const std::string archive = FuzzSupport::writeInput("package.tar", data, size);
  const std::string folder = FuzzSupport::workFolder() + "/unpacked";
  FileIO::createDirectories(folder, 0700).ignore("unpacking reports a folder that is missing");
  PackageArchive::unpack(archive, folder, 1 << 20).ignore("a refused archive is one of the outcomes sought");
  return 0;
}
