#include "platform/files/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Paths {

namespace {

std::vector<std::string> partsOf(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// resolved() for a path longer than the kernel takes at once: walked folder by folder from a
// descriptor, links followed as realpath follows them.
std::optional<std::string> resolvedFromDescriptors(const std::string& path) {
  // What is left to walk, last part first; a part a link brought in must exist.
  struct Part {
    std::string name;
    bool fromLink = false;
  };
  std::vector<Part> pending;
  auto push = [&](const std::string& text, bool fromLink) {
    auto parts = partsOf(text);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back({*it, fromLink});
  };
  push(path, false);
  std::string real = "/";
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int links = 0;
  auto moveTo = [&](const char* name) {
    int next = ::openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
    return folder >= 0;
  };
  while (folder >= 0 && !pending.empty()) {
    auto [part, fromLink] = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      real = parent(real);
      if (!moveTo("..")) return std::nullopt;
      continue;
    }
    struct stat st {};
    if (::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      bool absent = errno == ENOENT;
      ::close(folder);
      if (!absent || fromLink) return std::nullopt;
      // The first absent part: the rest cannot hold links.
      std::string rest = join(real, part);
      for (; !pending.empty(); pending.pop_back()) rest += "/" + pending.back().name;
      return standardized(rest);
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
      ssize_t n = ::readlinkat(folder, part.c_str(), target.data(), target.size());
      if (++links > 40 || n < 0 || size_t(n) >= target.size()) {
        ::close(folder);
        return std::nullopt;
      }
      target.resize(size_t(n));
      push(target, true);
      if (!target.empty() && target[0] == '/') {
        real = "/";
        if (!moveTo("/")) return std::nullopt;
      }
      continue;
    }
    real = join(real, part);
    if (S_ISDIR(st.st_mode)) {
      if (!moveTo(part.c_str())) return std::nullopt;
    } else if (!pending.empty()) {
      break;  // a file with more parts after it
    }
  }
  if (folder < 0) return std::nullopt;
  ::close(folder);
  if (!pending.empty()) return std::nullopt;
  return real;
}

}  // namespace

std::string standardized(const std::string& path) {
  if (path.empty()) return path;
  bool absolute = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return std::string(buffer);
  std::string standard = standardized(path);
  std::string folder = parent(standard);
  if (folder == standard) return std::nullopt;
  if (!::realpath(folder.c_str(), buffer)) return std::nullopt;
  return join(buffer, lastComponent(standard));
}

std::optional<std::string> resolved(const std::string& path) {
  // A NUL would cut the path short at the system call: such a path names nothing.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  if (path.size() >= PATH_MAX) return resolvedFromDescriptors(path);
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return std::string(buffer);
  const auto parts = partsOf(path);
  std::string existing = "/";
  std::string real = "/";
  size_t k = 0;
  for (; k < parts.size(); ++k) {
    std::string next = join(existing, parts[k]);
    if (!::realpath(next.c_str(), buffer)) break;
    existing = next;
    real = buffer;
  }
  if (k == parts.size()) return real;
  // The first component that did not resolve must be truly absent, not merely unresolvable.
  struct stat st;
  std::string first = join(existing, parts[k]);
  if (::lstat(first.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  std::string rest;
  for (size_t m = k; m < parts.size(); ++m) rest += "/" + parts[m];
  return standardized(real + rest);
}

std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string stem(const std::string& path) {
  std::string name = lastComponent(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string prefixWithinBytes(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string boundedStem(const std::string& path, size_t maxBytes) {
  std::string whole = stem(path);
  if (whole.size() <= maxBytes) return whole;
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : whole) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char tail[16];
  std::snprintf(tail, sizeof tail, "~%08x", hash);
  return prefixWithinBytes(whole, maxBytes > 9 ? maxBytes - 9 : 0) + tail;
}

std::string extension(const std::string& path) {
  std::string name = lastComponent(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

bool hasPrefixFolder(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace Paths
