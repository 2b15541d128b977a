// The search texts kept beside a library (`LibrarySearchText::fromStored`): the input as a kept
// file, and sealed with its checksum so that the reader looks past it. Texts it takes are searched.
#include "FuzzSupport.h"
#include "library/LibrarySearchText.h"

#include <climits>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const LibrarySearchText::Stamp stamp{"", 0, INT64_MAX};
  LibrarySearchText::fromStored(bytes, stamp);
  const uint64_t sum = LibrarySearchText::storedChecksum(bytes);
  bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
  // Rowids far apart, and close enough to be told apart by a bit each.
  for (const auto& expected : {stamp, LibrarySearchText::Stamp{"", 0, 100}}) {
    if (auto texts = LibrarySearchText::fromStored(bytes, expected)) {
      texts->matches({"a"}, 100);
      texts->matches({"ab", "c"}, 100);
      texts->rowsHolding("a");
      if (auto skip = texts->leftOutUnder({"/a/"})) texts->matches({"a"}, 100, &*skip);
      if (texts->rows() > 0) texts->among({texts->rowid(0)}, {"a"});
    }
  }
  return 0;
}
