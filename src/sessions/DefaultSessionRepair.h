#pragma once
// Looks at the Default Session template before start-up opens it, keeping a dated copy when it
// does not load. Never changes the template itself.
#include "platform/queues/Clock.h"
#include "sessions/Session.h"

#include <functional>
#include <optional>
#include <string>

namespace DefaultSessionRepair {

struct Outcome {
  enum class Kind { keptCopy, notNeeded, emptyFile, copyFailed };
  Kind kind = Kind::notNeeded;
  std::string copyPath;  // keptCopy only

  static Outcome keptCopy(std::string path) { return {Kind::keptCopy, std::move(path)}; }
  static Outcome notNeeded() { return {Kind::notNeeded, {}}; }
  static Outcome emptyFile() { return {Kind::emptyFile, {}}; }
  static Outcome copyFailed() { return {Kind::copyFailed, {}}; }
  bool operator==(const Outcome& other) const {
    return kind == other.kind && (kind != Kind::keptCopy || copyPath == other.copyPath);
  }
};

using Loader = std::function<std::optional<Session>(const std::string&)>;

// load by default reads the file and decodes it as a session.
Outcome inspect(const std::string& templatePath, Clock::Date now, const Loader& load = Session::load);

}  // namespace DefaultSessionRepair
