#pragma once
// What the audition player loops: nothing, the whole file, a region in place, a ping-pong
// render of a region, or a seamless loop render of a region. A value; times in source seconds.
#include <string>

struct LoopMode {
  enum class Kind { off, wholeFile, region, reverseRegion, seamlessRegion };

  Kind kind = Kind::off;
  double start = 0;
  double end = 0;
  double seam = 0;       // reverseRegion
  bool mirror = false;   // seamlessRegion
  double fade = 0;       // seamlessRegion
  bool fromEnd = false;  // seamlessRegion

  static LoopMode off() { return {}; }
  static LoopMode wholeFile() { return {Kind::wholeFile}; }
  static LoopMode region(double start, double end) { return {Kind::region, start, end}; }
  static LoopMode reverseRegion(double start, double end, double seam) {
    return {Kind::reverseRegion, start, end, seam};
  }
  static LoopMode seamlessRegion(double start, double end, bool mirror, double fade, bool fromEnd) {
    return {Kind::seamlessRegion, start, end, 0, mirror, fade, fromEnd};
  }

  // The same case with every value of that case equal (unused values are always zero).
  bool operator==(const LoopMode&) const = default;

  bool hasRegion() const { return kind == Kind::region || kind == Kind::reverseRegion || kind == Kind::seamlessRegion; }
  // A text unique for every case and value, for cache keys.
  std::string description() const;
};
