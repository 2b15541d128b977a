#pragma once
// The kill test of the safe copy: children copying a large file are killed with SIGKILL at seeded
// points (during the journal write, during the data, between the sync and the rename), each run
// followed by a sweep of the journal as a launch does it, from this process, which knows of the
// child's copy only what the journal holds; then nothing may be half written under a final name,
// no orphan and no unreadable journal entry may be left.
#include "projects/SafeCopy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CopyKillTest {

struct Point {
  SafeCopy::Stage stage = SafeCopy::Stage::dataWrite;
  int64_t bytes = 0;  // for the data stage: the copied bytes at which the child dies
};

// "journal:0", "data:<bytes>" or "rename:0".
std::optional<Point> parsePoint(const std::string& text);
std::string pointText(const Point& point);
bool reached(const Point& point, SafeCopy::Stage stage, int64_t bytes);

// "--kill-test [--mb n] [--points n] [--seed n] [--tmp folder]": prints "killed N, half-written
// under a final name H, orphans left O, journal unreadable U"; 0 when every child was killed and
// the three counts are 0, else 1; 2 when its folders cannot be made.
int32_t run(const std::vector<std::string>& arguments);

}  // namespace CopyKillTest
