#pragma once
// Every file a render's stages made, so that only the finished export is left behind.
#include "platform/os/FileIO.h"

#include <set>
#include <string>
#include <utility>

class Intermediates {
 public:
  explicit Intermediates(std::string source) : source_(std::move(source)) {}

  // Records the file unless it is the source; returns it.
  const std::string& add(const std::string& file) {
    if (file != source_) files_.insert(file);
    return file;
  }
  // Removes every recorded file but the kept one.
  void removeAllBut(const std::string& kept) {
    for (const auto& file : files_)
      if (file != kept) FileIO::removeFile(file);
  }

 private:
  std::string source_;
  std::set<std::string> files_;
};
