/*
 * Goes from key to file to signature, and returns the reason at the first step that fails. The
 * whole file is held in memory, because OpenSSL checks Ed25519 in one call and not piece by piece.
 */
#include "platform/update/PackageSignature.h"

#include "platform/files/FileIO.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace PackageSignature {

Failure verify(const std::string& publicKeyPem, const std::string& file, const std::string& signature,
               int64_t maximumBytes) {
  std::unique_ptr<BIO, decltype(&BIO_free)> text(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())),
                                                 BIO_free);
  if (!text) return "the public key cannot be read";
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(text.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return "the public key is not an Ed25519 key";
  auto size = FileIO::size(file);
  // The limit is tested before the read, so a file found too large is not loaded.
  if (!size || *size > maximumBytes) return "the package is missing or too large";
  auto bytes = FileIO::read(file);
  if (!bytes) return "the package cannot be read";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null, as Ed25519 does its own hashing.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return "the signature check cannot start";
  int verdict =
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  // Only 1 means a match; 0 is a mismatch and a negative value an error, and both give this
  // reason.
  if (verdict != 1) return "the signature does not match";
  return std::nullopt;
}

}  // namespace PackageSignature
