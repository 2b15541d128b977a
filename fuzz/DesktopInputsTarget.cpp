// What other programs on the desktop hand us: the first byte picks the reader. A file manager's
// copied-files text and a URI list from the clipboard (only local files come out), and the
// user-defaults file the card, the main window and the effect editors share.
#include "FuzzSupport.h"
#include "platform/formats/JsonDecode.h"
#include "platform/web/FileClipboard.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      FileClipboard::localPaths(FileClipboard::urisOfCopiedFiles(text));
      break;
    case 1: {
      std::vector<std::string> uris;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) uris.push_back(line);
      FileClipboard::localPaths(uris);
      break;
    }
    default:
      JsonDecode::objectInFile(FuzzSupport::writeInput("defaults.json", data + 1, size - 1)).dump();
      break;
  }
  return 0;
}
