#pragma once
// A fresh Ed25519 key for tests that sign packages: its public half as PEM, and signatures.
#include <memory>
#include <string>

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  std::string publicKeyPem() const;
  std::string sign(const std::string& bytes) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};
