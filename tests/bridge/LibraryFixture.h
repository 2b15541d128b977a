/*
 * Builds the bridge twice: the base set-up makes one over the fakes, and a second follows once the
 * database and the allowed root are in place. Tests fill the database with row() and read answers
 * and events back by name.
 */
#pragma once
// A bridge over a library database of its own and an audio engine on the null device; the
// library folder "lib" inside the temporary folder is an allowed root.
#include "BridgeFixture.h"

#include "audio/AudioEngine.h"
#include "library/LibraryDatabase.h"

#include <sys/stat.h>

class LibraryFixture : public BridgeFixture {
 protected:
  void SetUp() override {
    // Must come before the base set-up, which already builds a bridge from these services.
    serviceSet.engineOptions = nullDevice();
    BridgeFixture::SetUp();
    libraryFolder = folder.path() + "/lib";
    mkdir(libraryFolder.c_str(), 0755);
    database = LibraryDatabase::atFile(folder.file("library.sqlite"));
    serviceSet.use(*database);
    roots.add(libraryFolder);
    makeBridge();
  }

  static AudioGraph::Options nullDevice() {
    AudioGraph::Options options;
    options.useDevices = false;
    return options;
  }

  LibraryDatabase::Row row(const std::string& name, const std::string& folderName = "lib", int64_t size = 100) const {
    LibraryDatabase::Row r;
    r.path = libraryFolder + "/" + name;
    r.name = name;
    r.folderName = folderName;
    r.format = "WAV";
    r.sizeBytes = size;
    r.duration = 1;
    r.sampleRate = 44100;
    r.metadataLoaded = true;
    return r;
  }

  std::vector<std::string> names(const nlohmann::json& rows) const {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["name"]);
    return out;
  }

  std::vector<nlohmann::json> eventsNamed(const std::string& name) {
    std::vector<nlohmann::json> out;
    // No minimum is given, so this takes what arrives within a short run; a caller that must have
    // an event should wait for it first.
    for (const auto& e : events())
      if (e["name"] == name) out.push_back(e["payload"]);
    return out;
  }

  std::string libraryFolder;
  std::unique_ptr<LibraryDatabase> database;
};
