#pragma once
// Descriptive texts from a file's tags (ID3, MP4 atoms, Vorbis comments, APE), read with
// TagLib. Any thread.
#include <string>
#include <vector>

namespace MediaTags {

// In this order: description texts (the MP4 "desc" atom among them) and subject texts, then
// comments (ID3 COMM, MP4 comment, Vorbis COMMENT). Empty when the file has no tags or cannot
// be read.
std::vector<std::string> descriptionTexts(const std::string& path);

}  // namespace MediaTags
