#include "platform/media/MediaTags.h"

#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

namespace MediaTags {

std::vector<std::string> descriptionTexts(const std::string& path) {
  std::vector<std::string> texts;
  TagLib::FileRef file(path.c_str(), false);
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
