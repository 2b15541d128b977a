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
  return DatedCopies::oldestFirst(copyPrefix(fileName), std::move(entries));
}

std::optional<std::string> keepCopy(const std::string& file, Clock::Date now) {
  std::string copy = freeCopyPath(file, now);
  if (auto failure = FileIO::copyFile(file, copy)) {
    Log::write("TAMBRELIX: could not keep a copy of " + Paths::lastComponent(file) + ": " + *failure);
    return std::nullopt;
  }
  if (auto failure = DatedCopies::dateAndPrune(copy, copyPrefix(Paths::lastComponent(file)),
                                               TimeStamp::secondsSince1970(now), keep))
    Log::write("TAMBRELIX: could not date the copy of " + Paths::lastComponent(file) + ": " + *failure);
  return copy;
}

std::optional<std::string> setAside(const std::string& file, Clock::Date now) {
  std::string copy = freeCopyPath(file, now);
  if (auto failure = FileIO::renameNoReplace(file, copy)) {
    Log::write("TAMBRELIX: could not set " + Paths::lastComponent(file) + " aside: " + *failure);
    return std::nullopt;
  }
  if (auto failure = DatedCopies::dateAndPrune(copy, copyPrefix(Paths::lastComponent(file)),
                                               TimeStamp::secondsSince1970(now), keep))
    Log::write("TAMBRELIX: could not date the copy of " + Paths::lastComponent(file) + ": " + *failure);
  return copy;
}

bool hasContent(const std::string& file) {
  auto bytes = FileIO::size(file);
  return bytes && *bytes > 0;
}

void prune(const std::string& file) {
  DatedCopies::prune(Paths::parent(file), copyPrefix(Paths::lastComponent(file)), keep);
}

}  // namespace UnreadableStateBackup
