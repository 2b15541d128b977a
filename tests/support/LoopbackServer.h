#pragma once
// A small HTTP(S) server on 127.0.0.1 (port chosen by the kernel) for the online tests: each
// request's target goes to a route that answers status, type and body, or a huge body streamed
// until the client hangs up. With a certificate and key it speaks TLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
 public:
  struct Reply {
    Reply(int status_ = 200, std::string contentType_ = "application/json", std::string body_ = "",
          std::vector<std::string> headers_ = {}, int64_t hugeBody_ = 0)
        : status(status_),
          contentType(std::move(contentType_)),
          body(std::move(body_)),
          headers(std::move(headers_)),
          hugeBody(hugeBody_) {}
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
    int64_t hugeBody = 0;              // when set: this many zero bytes announced and streamed
    // When pauseAt is set: the body stops after that many bytes until `resume` returns, and with
    // `cut` the connection then closes without the rest.
    int64_t pauseAt = -1;
    std::function<void()> resume;
    bool cut = false;
    // When set: the body goes out one byte at a time, this many a second.
    int trickleBytesPerSecond = 0;
    // When set: the body goes out in chunks that end this many bytes short of the stated length.
    int64_t chunkedShortBy = 0;
  };
  using Route = std::function<Reply(const std::string& target)>;

  explicit LoopbackServer(Route route, const std::string& certificate = "", const std::string& key = "")
      : route_(std::move(route)) {
    if (!certificate.empty()) {
      tls_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_file(tls_, certificate.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM);
      // A client that hangs up mid-body must not end the test process.
      ::signal(SIGPIPE, SIG_IGN);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    if (tls_) SSL_CTX_free(tls_);
  }

  // Writes folder/cert.pem and folder/key.pem: a certificate for 127.0.0.1 that only the tests
  // trust. False when openssl could not make it.
  static bool makeCertificate(const std::string& folder) {
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        folder + "/key.pem' -out '" + folder + "/cert.pem' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  std::string base() const { return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_); }
  int requests() const { return requests_; }
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> hold(lock_);
    return targets_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Long enough for a handshake on a loaded machine; only a silent client waits it out.
      timeval wait{10, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ssl_ = nullptr;
      if (tls_) {
        ssl_ = SSL_new(tls_);
        SSL_set_fd(ssl_, client);
        if (SSL_accept(ssl_) <= 0) {
          SSL_free(ssl_);
          ::close(client);
          continue;
        }
      }
      handle(client);
      if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
      }
      ::close(client);
    }
  }

  void handle(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = ssl_ ? SSL_read(ssl_, buffer, int(sizeof buffer)) : ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, size_t(n));
    }
    size_t space = request.find(' ');
    std::string target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    {
      std::lock_guard<std::mutex> hold(lock_);
      targets_.push_back(target);
    }
    ++requests_;
    Reply reply = route_(target);
    int64_t length = reply.hugeBody ? reply.hugeBody : int64_t(reply.body.size()) + reply.chunkedShortBy;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nContent-Type: " + reply.contentType +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
    if (reply.chunkedShortBy > 0) head += "Transfer-Encoding: chunked\r\n";
    for (const auto& h : reply.headers) head += h + "\r\n";
    head += "\r\n";
    if (!sendAll(client, head)) return;
    if (reply.chunkedShortBy > 0) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
      sendAll(client, size + reply.body + "\r\n0\r\n\r\n");
      return;
    }
    if (!reply.hugeBody && reply.pauseAt >= 0) {
      if (!sendAll(client, reply.body.substr(0, size_t(reply.pauseAt)))) return;
      if (reply.resume) reply.resume();
      if (!reply.cut) sendAll(client, reply.body.substr(size_t(reply.pauseAt)));
      return;
    }
    if (!reply.hugeBody && reply.trickleBytesPerSecond > 0) {
      for (size_t at = 0; at < reply.body.size() && !stop_; ++at) {
        if (!sendAll(client, reply.body.substr(at, 1))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / reply.trickleBytesPerSecond));
      }
      return;
    }
    if (!reply.hugeBody) {
      sendAll(client, reply.body);
      return;
    }
    const std::string zeros(65536, '\0');
    for (int64_t sent = 0; sent < reply.hugeBody && !stop_; sent += int64_t(zeros.size()))
      if (!sendAll(client, zeros)) return;
  }

  bool sendAll(int client, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data() + done, int(bytes.size() - done))
                       : ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  Route route_;
  SSL_CTX* tls_ = nullptr;
  SSL* ssl_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex lock_;
  std::vector<std::string> targets_;
  std::thread thread_;
};
