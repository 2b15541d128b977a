#pragma once
// Shared by the fuzz targets: a private work folder and writing an input into it as a file.
#include "platform/files/FileIO.h"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace FuzzSupport {

// A folder of this process's own, made once, under TMPDIR (the runner points TMPDIR, HOME and
// XDG_* at a throw-away folder, as the tests do).
inline const std::string& workFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/tambrelix-fuzz-" + std::to_string(::getpid());
    if (auto failure = FileIO::createDirectories(base, 0700)) {
      std::fprintf(stderr, "FuzzSupport: no work folder %s: %s\n", base.c_str(), failure->c_str());
      std::exit(1);
    }
    return base;
  }();
  return folder;
}

// Writes the input as a file of that name in the work folder, emptied first.
inline std::string writeInput(const std::string& name, const uint8_t* data, size_t size) {
  FileIO::emptyFolder(workFolder()).ignore("files left from an earlier input are only disk room");
  std::string path = workFolder() + "/" + name;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  return path;
}

}  // namespace FuzzSupport
