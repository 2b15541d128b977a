#include "platform/media/MediaTags.h"

#include "platform/files/FileIO.h"

#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

namespace MediaTags {

std::vector<std::string> descriptionTexts(const std::string& path) {
  std::vector<std::string> texts;
  // Opened as a regular file by descriptor: no FIFO blocks the reader and no path is too long.
  // The stream owns the descriptor; the file type is told from the content.
  int fd = FileIO::openRegularFile(path);
  if (fd < 0) return texts;
  TagLib::FileStream stream(fd, true);
  TagLib::FileRef file(&stream, false);
  if (file.isNull() || !file.file()) return texts;
  TagLib::PropertyMap properties = file.file()->properties();
  // TagLib names the MP4 "desc" atom PODCASTDESC.
  for (const char* key : {"DESCRIPTION", "PODCASTDESC", "SUBJECT", "COMMENT"}) {
    auto it = properties.find(key);
    if (it == properties.end()) continue;
    for (const auto& value : it->second) texts.push_back(value.to8Bit(true));
  }
  return texts;
}

}  // namespace MediaTags
