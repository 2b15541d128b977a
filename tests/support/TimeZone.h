#pragma once
// Runs a test in a fixed time zone; the environment is restored afterwards.
#include <cstdlib>
#include <string>

struct Zone {
  std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  bool had = std::getenv("TZ") != nullptr;
  explicit Zone(const char* tz) { setenv("TZ", tz, 1); }
  void set(const char* tz) { setenv("TZ", tz, 1); }
  ~Zone() {
    if (had) {
      setenv("TZ", saved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
};
