#include "audio/LoopMode.h"

#include "platform/formats/NumberText.h"

std::string LoopMode::description() const {
  auto num = [](double v) { return NumberText::shortest(v); };
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  switch (kind) {
    case Kind::off:
      return "off";
    case Kind::wholeFile:
      return "wholeFile";
    case Kind::region:
      return "region(start: " + num(start) + ", end: " + num(end) + ")";
    case Kind::reverseRegion:
      return "reverseRegion(start: " + num(start) + ", end: " + num(end) + ", seam: " + num(seam) + ")";
    case Kind::seamlessRegion:
      return "seamlessRegion(start: " + num(start) + ", end: " + num(end) + ", mirror: " + flag(mirror) +
             ", fade: " + num(fade) + ", fromEnd: " + flag(fromEnd) + ")";
  }
  return "off";
}
