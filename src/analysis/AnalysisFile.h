#pragma once
// An audio file opened for analysis: 32-bit float frames mixed to mono on read. Opening tries
// the path, then the opener's alias with the sniffed extension. One object per thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AnalysisFile {
 public:
  // None when neither the file nor its sniffed alias opens.
  static std::unique_ptr<AnalysisFile> open(const std::string& path);
  ~AnalysisFile();

  double sampleRate() const;
  int channelCount() const;
  int64_t length() const;  // frames

  // Frames [from, from + count) as the channel average; none on a read error or when no
  // frame was delivered. Fewer than count frames may come back at the end of the file.
  std::optional<std::vector<float>> readMono(int64_t from, int64_t count);
  // The same frames of channel 0 only.
  std::optional<std::vector<float>> readFirstChannel(int64_t from, int64_t count);

 private:
  struct Impl;
  explicit AnalysisFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
