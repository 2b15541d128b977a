#include "state/DatedCopies.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <tuple>

namespace DatedCopies {
namespace {

// The stamp ("yyyyMMdd-HHmmss": the first two pieces between "-") and the counter (the third
// piece as a number, 0 when there is none or it is no number) of the part of a name after the
// prefix.
std::pair<std::string, long long> stampAndCounter(const std::string& rest) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t dash = rest.find('-', start);
    pieces.push_back(rest.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  std::string stamp = pieces[0] + (pieces.size() > 1 ? "-" + pieces[1] : "");
  long long counter = 0;
  if (pieces.size() > 2 && !pieces[2].empty()) {
    char* end = nullptr;
    long long value = std::strtoll(pieces[2].c_str(), &end, 10);
    if (end && *end == '\0') counter = value;
  }
  return {stamp, counter};
}

bool isCopy(const std::string& prefix, const std::string& name) {
  return name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
         std::isdigit(static_cast<unsigned char>(name[prefix.size()]));
}

}  // namespace

std::string firstFree(const std::string& base) {
  std::string candidate = base;
  for (int counter = 2; FileIO::existsNoFollow(candidate); ++counter) candidate = base + "-" + std::to_string(counter);
  return candidate;
}

std::vector<Entry> oldestFirst(const std::string& prefix, std::vector<Entry> entries) {
  std::erase_if(entries, [&](const Entry& e) { return !isCopy(prefix, e.name); });
  auto key = [&](const Entry& e) {
    auto [stamp, counter] = stampAndCounter(e.name.substr(prefix.size()));
    return std::make_tuple(e.modifiedAt.has_value(), e.modifiedAt.value_or(0.0), stamp, counter, e.name);
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
  return entries;
}

std::vector<Entry> inFolder(const std::string& folder, const std::string& prefix) {
  std::vector<Entry> entries;
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{})) {
    if (isCopy(prefix, name)) entries.push_back({name, FileIO::modificationTime(Paths::join(folder, name))});
  }
  return oldestFirst(prefix, std::move(entries));
}

void prune(const std::string& folder, const std::string& prefix, size_t keep) {
  auto copies = inFolder(folder, prefix);
  for (size_t i = 0; i + keep < copies.size(); ++i)
    FileIO::removeFile(Paths::join(folder, copies[i].name)).ignore("an old copy that stays is pruned at the next copy");
}

Failure dateAndPrune(const std::string& copy, const std::string& prefix, double now, size_t keep) {
  const std::string folder = Paths::parent(copy);
  const std::string own = Paths::lastComponent(copy);
  double when = now;
  for (const auto& entry : inFolder(folder, prefix)) {
    if (entry.name != own && entry.modifiedAt && *entry.modifiedAt >= when) when = *entry.modifiedAt + 0.001;
  }
  Failure failure = FileIO::setModificationTime(copy, when);
  prune(folder, prefix, keep);
  return failure;
}

}  // namespace DatedCopies
