#pragma once
// "yyyyMMdd-HHmmss" stamps in local time, independent of the user's language and calendar.
#include <chrono>
#include <string>

namespace TimeStamp {

using Date = std::chrono::system_clock::time_point;

std::string stamp(Date date);
// Seconds since 1970 as a double, and back.
double secondsSince1970(Date date);
Date fromSecondsSince1970(double seconds);

}  // namespace TimeStamp
