#pragma once
// "--key-note-probe <file> [--verbose]": how fast the live note detector finds a steady note.
#include <string>
#include <vector>

namespace KeyNoteProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
}
