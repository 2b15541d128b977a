#pragma once
// The running system's version as people read it: the distribution's name and the kernel release.
#include <optional>
#include <string>

namespace SystemVersion {

// The PRETTY_NAME of an os-release text, its quotes taken off; none when absent or empty.
// Survives any text.
std::optional<std::string> prettyName(const std::string& osRelease);
// "<pretty name> <kernel release>", "Linux" standing in for a missing name; the name alone when
// the release is empty.
std::string describe(const std::string& osRelease, const std::string& kernelRelease);
// describe() of /etc/os-release (else /usr/lib/os-release) and uname's release.
std::string text();

}  // namespace SystemVersion
