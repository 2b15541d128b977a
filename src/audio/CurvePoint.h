#pragma once
// One point of a drawn audition curve: source time in seconds and a value 0 ... 1.
struct CurvePoint {
  double t = 0;
  double v = 0;
  bool operator==(const CurvePoint&) const = default;
};
