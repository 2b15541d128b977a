#pragma once
// Checks a detached Ed25519 signature over a whole file against a public key (PEM), with
// OpenSSL. Nothing of the file is trusted before this answers true.
#include "platform/files/Failure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace PackageSignature {

// None when the signature verifies, otherwise the reason (unreadable key or file, too large,
// wrong signature).
Failure verify(const std::string& publicKeyPem, const std::string& file, const std::string& signature,
               int64_t maximumBytes);

}  // namespace PackageSignature
