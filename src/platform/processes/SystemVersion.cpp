/*
 * Builds one line of text from the os-release file and uname. Either source may fail: its text
 * then becomes empty, and describe() copes with that.
 */
#include "platform/processes/SystemVersion.h"

#include <sys/utsname.h>

#include <sstream>

#include "platform/files/FileIO.h"

namespace SystemVersion {

std::optional<std::string> prettyName(const std::string& osRelease) {
  std::istringstream lines(osRelease);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = line.substr(12);
    // The size check keeps a lone quote from counting as both its opening and closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // An empty value does not end the search; a later PRETTY_NAME line may still supply one.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string describe(const std::string& osRelease, const std::string& kernelRelease) {
  std::string name = prettyName(osRelease).value_or("Linux");
  return kernelRelease.empty() ? name : name + " " + kernelRelease;
}

std::string text() {
  auto osRelease = FileIO::read("/etc/os-release");
  if (!osRelease) osRelease = FileIO::read("/usr/lib/os-release");
  utsname name{};
  std::string release = ::uname(&name) == 0 ? name.release : "";
  return describe(osRelease.value_or(""), release);
}

}  // namespace SystemVersion
