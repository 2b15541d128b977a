#pragma once
// Every file a render's stages made, so that only the finished export is left behind, and
// nothing at all when the render fails.
#include "platform/files/FileIO.h"

#include <set>
#include <string>
#include <utility>

class Intermediates {
 public:
  explicit Intermediates(std::string source) : source_(std::move(source)) {}
  ~Intermediates() {
    if (!finished_) removeAllBut({});
  }
  Intermediates(const Intermediates&) = delete;
  Intermediates& operator=(const Intermediates&) = delete;

  // Records the file unless it is the source; returns it.
  const std::string& add(const std::string& file) {
    if (file != source_) files_.insert(file);
    return file;
  }
  // Removes every recorded file but the kept one.
  void removeAllBut(const std::string& kept) {
    finished_ = true;
    for (const auto& file : files_)
      if (file != kept)
        FileIO::removeFile(file).ignore("an intermediate left behind is trimmed with the render folders");
  }

 private:
  std::string source_;
  std::set<std::string> files_;
  bool finished_ = false;
};
