#pragma once
// A session life cycle's asynchronous calls, for tests that run its writer at once (no runners set):
// each outcome has arrived by the time the call returns. False when it did not arrive at all.
#include "sessions/SessionLifecycle.h"

#include <optional>
#include <string>

namespace SessionCalls {

inline bool outcome(const std::function<void(SessionLifecycle::Outcome)>& call) {
  std::optional<bool> heard;
  call([&heard](bool ok) { heard = ok; });
  return heard.value_or(false);
}

}  // namespace SessionCalls

// Save (to path when given), New Session, Open, Save Default Session: true when done.
inline bool saved(SessionLifecycle& life) {
  return SessionCalls::outcome([&](auto done) { life.saveSession(done); });
}
inline bool saved(SessionLifecycle& life, const std::string& path) {
  return SessionCalls::outcome(
      [&](auto done) { life.writeSession(path, true, [done](const FileIO::Failure& failure) { done(!failure); }); });
}
inline bool replaced(SessionLifecycle& life) {
  return SessionCalls::outcome([&](auto done) { life.newSession(done); });
}
inline bool opened(SessionLifecycle& life, const std::string& path) {
  return SessionCalls::outcome([&](auto done) { life.openSession(path, done); });
}
inline bool savedAsDefault(SessionLifecycle& life) {
  return SessionCalls::outcome([&](auto done) { life.setCurrentAsTemplate(done); });
}
