#pragma once
// "--pitch-probe <file or folder> [--flat]": the source pitch of one file or of every audio
// file under a folder, with the analysis time.
#include <string>
#include <vector>

namespace PitchProbe {
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);
// The files a path names: audio files under a folder, sorted by path, or the path itself.
std::vector<std::string> fileList(const std::string& path);
}  // namespace PitchProbe
