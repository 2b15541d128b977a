#pragma once
// SHA-256 digests (libcrypto). Stateless; any thread.
#include <string>
#include <string_view>

namespace Sha256 {
// The 32 digest bytes as 64 lowercase hexadecimal digits.
std::string hex(std::string_view bytes);
}  // namespace Sha256
