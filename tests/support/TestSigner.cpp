#include "support/TestSigner.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

struct TestSigner::Key {
  EVP_PKEY* key = nullptr;
};

TestSigner::TestSigner() : key_(std::make_unique<Key>()) {
  key_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key_->key) throw std::runtime_error("no Ed25519 key");
}

TestSigner::~TestSigner() { EVP_PKEY_free(key_->key); }

std::string TestSigner::publicKeyPem() const {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(out, key_->key);
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string pem(data, size_t(size));
  BIO_free(out);
  return pem;
}

std::string TestSigner::sign(const std::string& bytes) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->key);
  size_t length = 0;
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EVP_MD_CTX_free(context);
  signature.resize(length);
  return signature;
}
