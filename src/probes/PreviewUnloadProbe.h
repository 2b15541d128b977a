#pragma once
// "--preview-unload-probe": unloading the audition player while it plays leaves it silent and
// empty, later ticks and commands bring nothing back, the file is closed, a later load does not
// inherit the loop, and peaks of an unloaded file are never delivered. Status 0 or 1.
#include <string>

namespace PreviewUnloadProbe {
int run();
// True when one of this process's descriptors 0 ... 4095 refers to the file (by real path).
bool isOpen(const std::string& path);
// A 48 kHz mono 16-bit 440 Hz sine at a quarter of full scale.
void writeSine(const std::string& path, double seconds);
}  // namespace PreviewUnloadProbe
