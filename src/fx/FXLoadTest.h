#pragma once
// Loads every installed effect plug-in of the catalog into this process and reports which
// load; the decisive ones are plug-ins of other makers. Main thread of a command-line run.
#include <string>

namespace FXLoadTest {
int run();
// The process's code-signing state; unknown on Linux.
std::string hardenedRuntimeDescription();
}  // namespace FXLoadTest
