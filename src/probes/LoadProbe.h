#pragma once
// "--load-probe <file> [--dump]": what loading a sound for audition costs (open with content
// sniffing, waveform peaks, faded loop copy), or the peaks as JSON with --dump. Main thread.
#include <string>

namespace LoadProbe {
// 1 when the file cannot be opened, else 0.
int run(const std::string& path, bool dump);
}  // namespace LoadProbe
