#include "state/UnreadableStateBackup.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "platform/queues/TimeStamp.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace UnreadableStateBackup {
namespace {

const char* const joint = ".bak-unreadable-";
constexpr size_t keep = 3;

// Stamp and counter from the part of a copy's name after the joint.
std::pair<std::string, long long> nameKey(const std::string& fileName, const std::string& name) {
  std::string rest = name.substr(fileName.size() + std::char_traits<char>::length(joint));
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t dash = rest.find('-', start);
    pieces.push_back(rest.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  std::string stampText = pieces[0] + (pieces.size() > 1 ? "-" + pieces[1] : "");
  long long counter = 0;
  if (pieces.size() > 2 && !pieces[2].empty()) {
    char* end = nullptr;
    long long value = std::strtoll(pieces[2].c_str(), &end, 10);
    if (end && *end == '\0') counter = value;
  }
  return {stampText, counter};
}

std::vector<CopyEntry> listCopies(const std::string& file) {
  auto names = FileIO::list(Paths::parent(file));
  if (!names) return {};
  std::vector<CopyEntry> entries;
  for (const auto& name : *names) {
    entries.push_back({name, FileIO::modificationTime(Paths::join(Paths::parent(file), name))});
  }
  return copiesOldestFirst(Paths::lastComponent(file), std::move(entries));
}

}  // namespace

std::string stamp(Clock::Date date) { return TimeStamp::stamp(date); }

std::string freeCopyPath(const std::string& file, Clock::Date date) {
  std::string base = file + joint + stamp(date);
  std::string candidate = base;
  for (int counter = 2; FileIO::existsNoFollow(candidate); ++counter) candidate = base + "-" + std::to_string(counter);
  return candidate;
}

std::vector<CopyEntry> copiesOldestFirst(const std::string& fileName, std::vector<CopyEntry> entries) {
  std::string prefix = fileName + joint;
  std::erase_if(entries, [&](const CopyEntry& e) { return e.name.rfind(prefix, 0) != 0; });
  // A copy whose time cannot be read sorts by its name among the oldest.
  auto key = [&](const CopyEntry& e) {
    auto [stampText, counter] = nameKey(fileName, e.name);
    return std::make_tuple(e.modifiedAt.has_value(), e.modifiedAt.value_or(0), stampText, counter);
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const CopyEntry& a, const CopyEntry& b) { return key(a) < key(b); });
  return entries;
}

std::optional<std::string> keepCopy(const std::string& file, Clock::Date now) {
  auto older = listCopies(file);
  std::string copy = freeCopyPath(file, now);
  if (auto failure = FileIO::copyFile(file, copy)) {
    Log::write("TAMBRELIX: could not keep a copy of " + Paths::lastComponent(file) + ": " + *failure);
    return std::nullopt;
  }
  double when = TimeStamp::secondsSince1970(now);
  for (const auto& entry : older) {
    if (entry.modifiedAt && *entry.modifiedAt >= when) when = *entry.modifiedAt + 0.001;
  }
  if (auto failure = FileIO::setModificationTime(copy, when))
    Log::write("TAMBRELIX: could not date the copy of " + Paths::lastComponent(file) + ": " + *failure);
  prune(file);
  return copy;
}

bool hasContent(const std::string& file) {
  auto bytes = FileIO::size(file);
  return bytes && *bytes > 0;
}

void prune(const std::string& file) {
  auto copies = listCopies(file);
  if (copies.size() <= keep) return;
  for (size_t i = 0; i + keep < copies.size(); ++i) {
    FileIO::removeFile(Paths::join(Paths::parent(file), copies[i].name))
        .ignore("an old copy that stays is pruned at the next copy");
  }
}

}  // namespace UnreadableStateBackup
