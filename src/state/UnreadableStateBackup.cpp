#include "state/UnreadableStateBackup.h"

#include "state/DatedCopies.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "platform/queues/TimeStamp.h"

namespace UnreadableStateBackup {
namespace {

const char* const joint = ".bak-unreadable-";
constexpr size_t keep = 3;

std::string copyPrefix(const std::string& fileName) { return fileName + joint; }

}  // namespace

std::string stamp(Clock::Date date) { return TimeStamp::stamp(date); }

std::string freeCopyPath(const std::string& file, Clock::Date date) {
  return DatedCopies::firstFree(file + joint + stamp(date));
}

std::vector<CopyEntry> copiesOldestFirst(const std::string& fileName, std::vector<CopyEntry> entries) {
  return DatedCopies::oldestFirst(copyPrefix(fileName), std::move(entries), DatedCopies::Age::dated);
}

std::optional<std::string> keepCopy(const std::string& file, Clock::Date now) {
  const std::string folder = Paths::parent(file);
  std::vector<CopyEntry> entries;
  for (const auto& name : FileIO::list(folder).value_or(std::vector<std::string>{}))
    entries.push_back({name, FileIO::modificationTime(Paths::join(folder, name))});
  auto older = copiesOldestFirst(Paths::lastComponent(file), std::move(entries));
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
  DatedCopies::prune(Paths::parent(file), copyPrefix(Paths::lastComponent(file)), keep, DatedCopies::Age::dated);
}

}  // namespace UnreadableStateBackup
