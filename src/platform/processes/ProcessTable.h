#pragma once
// What this program asks the system about processes: its own id and environment, and whether
// another process id is alive.
#include <cstdint>
#include <map>
#include <string>

namespace ProcessTable {

int32_t selfPid();
// Alive when a null signal reaches it or is refused only for lack of permission (EPERM: it
// exists but belongs to another user).
bool isAlive(int32_t pid);
// The whole process environment.
std::map<std::string, std::string> environment();
}  // namespace ProcessTable
