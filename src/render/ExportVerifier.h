#pragma once
// Reads a finished export back and refuses it when it is unreadable, empty, holds invalid
// samples, has the wrong length, came out silent from a sound source, or jumps at a loop seam
// more than its unprocessed cycle does. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ExportVerifier {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};

struct Scan {
  int64_t frames = 0;      // the length the file reports
  int64_t framesRead = 0;  // the frames actually read back
  float peak = 0;          // largest finite |sample|
  bool finite = true;      // false when any sample read was infinite or NaN
  double seamRatio = 0;    // loop-seam jump over the 99.9th-percentile detail; 0 when not analysed
};

// None when the file cannot be opened (directly or through its sniffed-extension alias).
std::optional<Scan> scan(const std::string& path, int64_t cycles, bool seams);
// Peak |sample| of [start, end) seconds over all channels; 0 when unreadable or empty.
float sourcePeak(const std::string& path, double start, double end);

struct Request {
  std::string output;
  std::optional<std::string> rawCycle;  // one unprocessed loop cycle: enables the seam check
  int64_t cycles = 1;
  std::optional<int64_t> expectedFrames;
  std::string sourceURL;
  double start = 0;
  double end = 0;
  std::optional<std::string> seamSubject;  // examined for seams instead of the output
};

// Returns when the export passes; throws Failure with the reason otherwise. `environmentFlag` is
// the value of "TAMBRELIX_TEST_VERIFY_FAIL" (none when unset).
void verify(const Request& request, const std::optional<std::string>& environmentFlag);
// The same, reading the flag from the process environment.
void verify(const Request& request);

}  // namespace ExportVerifier
