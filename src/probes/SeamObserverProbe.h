#pragma once
// "--seam-observer-probe <file>": for the built-in distortion, delay and matrix reverb, how many
// parameter notifications a unit sends while the seam render runs the file through it, and how
// many concern adjustable parameters. Prints one line per effect; status 0.
#include <string>

namespace SeamObserverProbe {
int run(const std::string& path);
}
