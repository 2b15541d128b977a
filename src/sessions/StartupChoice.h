#pragma once
// What the workspace becomes at launch: a session file, a new session or the Default Session.
#include <string>

struct StartupChoice {
  enum class Kind { recent, newSession, defaultSession };
  Kind kind = Kind::defaultSession;
  std::string path;  // recent only

  static StartupChoice recent(std::string file) { return {Kind::recent, std::move(file)}; }
  static StartupChoice newSession() { return {Kind::newSession, {}}; }
  static StartupChoice defaultSession() { return {Kind::defaultSession, {}}; }
  bool operator==(const StartupChoice&) const = default;
};
