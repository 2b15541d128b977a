#pragma once
// A file being written that is removed again unless it is kept, so a render that fails midway
// (a full volume, a short read, a cancellation) leaves no partial file behind it.
#include "platform/files/FileIO.h"

#include <string>
#include <utility>

class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  ~PartialFile() {
    if (!kept_) FileIO::removeFile(path_).ignore("nothing more can be done from a destructor");
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // The finished file's path; it stays.
  const std::string& keep() {
    kept_ = true;
    return path_;
  }

 private:
  std::string path_;
  bool kept_ = false;
};
