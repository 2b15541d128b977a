#include "support/HttpsTestServer.h"

#include "support/LoopbackServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

struct HttpsTestServer::Impl {
  std::mutex mutex;
  std::map<std::string, Reply> routes;
  std::unique_ptr<LoopbackServer> server;
};

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

// An EC key and a certificate for 127.0.0.1 signed by itself.
std::pair<EVP_PKEY*, X509*> selfSigned() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key, "key");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    require(extension, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  require(X509_sign(certificate, key, EVP_sha256()) > 0, "sign");
  return {key, certificate};
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::string& folder) : impl_(std::make_unique<Impl>()) {
  auto [key, certificate] = selfSigned();
  certificateFile_ = folder + "/test-ca.pem";
  const std::string keyFile = folder + "/test-ca.key";
  std::FILE* file = std::fopen(certificateFile_.c_str(), "w");
  require(file && PEM_write_X509(file, certificate), "certificate file");
  std::fclose(file);
  file = std::fopen(keyFile.c_str(), "w");
  require(file && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr), "key file");
  std::fclose(file);
  X509_free(certificate);
  EVP_PKEY_free(key);
  Impl* impl = impl_.get();
  impl_->server = std::make_unique<LoopbackServer>(
      [impl](const std::string& target) {
        Reply reply{404, "not found", 0};
        {
          std::lock_guard<std::mutex> hold(impl->mutex);
          if (auto found = impl->routes.find(target); found != impl->routes.end()) reply = found->second;
        }
        LoopbackServer::Reply answer(reply.status, "text/plain", reply.body + std::string(reply.missingBytes, 'x'));
        if (reply.missingBytes > 0) {
          // Announces the whole length, sends the body alone and hangs up: a cut-off transfer.
          answer.pauseAt = int64_t(reply.body.size());
          answer.cut = true;
        }
        return answer;
      },
      certificateFile_, keyFile);
}

HttpsTestServer::~HttpsTestServer() = default;

void HttpsTestServer::route(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  impl_->routes[path] = std::move(reply);
}

std::string HttpsTestServer::url(const std::string& path) const { return impl_->server->base() + path; }

int HttpsTestServer::requests() const { return impl_->server->requests(); }
