#include "platform/queues/TimeStamp.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace TimeStamp {

std::string stamp(Date date) {
  // Floor, not truncation, so dates before 1970 stamp the second they lie in.
  double seconds = std::floor(secondsSince1970(date));
  std::time_t t = std::time_t(seconds);
  std::tm local{};
  // localtime_r alone keeps the zone it saw first; a changed TZ must show in new stamps.
  tzset();
  localtime_r(&t, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

double secondsSince1970(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

Date fromSecondsSince1970(double seconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace TimeStamp
