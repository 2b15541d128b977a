#pragma once
// "--peaks-probe <file>": times the waveform peaks and their JSON encoding for 4000, 12000 and
// 24000 buckets and prints the encoded size. Main thread; always status 0.
#include <string>

namespace PeaksProbe {
int run(const std::string& path);
}
