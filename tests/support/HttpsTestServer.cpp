#include "support/HttpsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

struct HttpsTestServer::Impl {
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Reply> routes;
  std::atomic<int> served{0};

  void serve();
  void answer(SSL* ssl);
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
  // A client that gives up mid-handshake must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  auto [key, certificate] = selfSigned();
  certificateFile_ = folder + "/test-ca.pem";
  std::FILE* file = std::fopen(certificateFile_.c_str(), "w");
  require(file && PEM_write_X509(file, certificate), "certificate file");
  std::fclose(file);
  impl_->context = SSL_CTX_new(TLS_server_method());
  require(SSL_CTX_use_certificate(impl_->context, certificate) == 1, "certificate");
  require(SSL_CTX_use_PrivateKey(impl_->context, key) == 1, "key");
  X509_free(certificate);
  EVP_PKEY_free(key);

  impl_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  require(bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  require(listen(impl_->listener, 16) == 0, "listen");
  socklen_t length = sizeof address;
  getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  impl_->port = ntohs(address.sin_port);
  require(pipe(impl_->wake) == 0, "pipe");
  impl_->thread = std::thread([this] { impl_->serve(); });
}

HttpsTestServer::~HttpsTestServer() {
  [[maybe_unused]] ssize_t n = write(impl_->wake[1], "x", 1);
  impl_->thread.join();
  close(impl_->listener);
  close(impl_->wake[0]);
  close(impl_->wake[1]);
  SSL_CTX_free(impl_->context);
}

void HttpsTestServer::route(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  impl_->routes[path] = std::move(reply);
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

int HttpsTestServer::requests() const { return impl_->served; }

void HttpsTestServer::Impl::serve() {
  for (;;) {
    pollfd entries[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) continue;
    if (entries[1].revents) return;
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) answer(ssl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(client);
  }
}

void HttpsTestServer::Impl::answer(SSL* ssl) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, size_t(n));
  }
  ++served;
  auto start = request.find(' ') + 1;
  std::string path = request.substr(start, request.find(' ', start) - start);
  Reply reply{404, "not found", 0};
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (auto found = routes.find(path); found != routes.end()) reply = found->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                     " Test\r\nContent-Length: " + std::to_string(reply.body.size() + reply.missingBytes) +
                     "\r\nConnection: close\r\n\r\n";
  std::string out = head + reply.body;
  size_t sent = 0;
  while (sent < out.size()) {
    int n = SSL_write(ssl, out.data() + sent, int(std::min<size_t>(out.size() - sent, 1 << 20)));
    if (n <= 0) return;
    sent += size_t(n);
  }
}
