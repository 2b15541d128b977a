#include "state/PathRebase.h"

#include "platform/formats/Unicode.h"
#include "state/PathAliases.h"

#include <algorithm>

namespace PathRebase {
namespace {

std::string withoutTrailingSlash(std::string folder) {
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

bool sameText(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Text of ASCII letters alone has one spelling: no normalising for most paths.
  if (isAscii(a) && isAscii(b)) return false;
  // Bytes that are not UTF-8 have no other spelling.
  return Unicode::isValidUtf8(a) && Unicode::isValidUtf8(b) && Unicode::canonicallyEqual(a, b);
}

// How many leading bytes of path spell folder when path is the folder or lies inside it. The
// two may spell a name differently (composed or decomposed letters); the separators stay where
// they are in either spelling.
std::optional<size_t> folderLength(const std::string& path, const std::string& folder) {
  if (folder == "/") return path == "/" || path.starts_with("//") ? std::optional<size_t>(1) : std::nullopt;
  const auto separators = std::count(folder.begin(), folder.end(), '/');
  size_t end = 0;
  for (auto seen = 0; seen <= separators; ++seen) {
    end = path.find('/', end + (seen == 0 ? 0 : 1));
    if (end == std::string::npos) {
      if (seen != separators) return std::nullopt;
      end = path.size();
      break;
    }
  }
  if (!sameText(path.substr(0, end), folder)) return std::nullopt;
  return end;
}

}  // namespace

std::optional<std::string> rebase(const std::string& path, const std::string& from, const std::string& to) {
  auto olds = PathAliases::pathAliases(withoutTrailingSlash(from));
  auto news = PathAliases::pathAliases(withoutTrailingSlash(to));
  for (size_t i = 0; i < olds.size() && i < news.size(); ++i)
    if (auto length = folderLength(path, olds[i])) return news[i] + path.substr(*length);
  return std::nullopt;
}

}  // namespace PathRebase
