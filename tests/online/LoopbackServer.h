/*
 * Answers HTTP requests from one background thread, one client at a time: wait for a connection,
 * read the request head, record its target, ask the route for a reply, send it and close. The
 * constructor returns with the socket listening and the destructor ends the thread. The test
 * thread shares the stop flag and the request count as atomics, and the list of targets under a
 * mutex. The route runs on the server's thread, so whatever it captures must outlive the server
 * and bear use from there.
 */
#pragma once
// A small HTTP server on 127.0.0.1 (port chosen by the kernel) for the online tests: each
// request's target goes to a route that answers status, type and body, or a huge body streamed
// until the client hangs up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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
    // A value other than zero wins over body, which is then not sent.
    int64_t hugeBody = 0;              // when set: this many zero bytes announced and streamed
  };
  using Route = std::function<Reply(const std::string& target)>;

  explicit LoopbackServer(Route route) : route_(std::move(route)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, so parallel runs don't collide; getsockname below
    // reads back which one it was.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the members it uses are set. Clients may connect even before the thread
    // runs, since the socket is listening and the kernel queues them.
    thread_ = std::thread([this] { serve(); });
  }
  // The flag goes up first, or the join would wait for ever. The listener is closed after the
  // join, so the thread can't poll a descriptor that is closed or already reused.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }
  // Returns a copy, because the server thread may append while the caller reads.
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> hold(lock_);
    return targets_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ even when nobody connects; a bare accept would
      // block the destructor.
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the head, or to 64 KiB. A client that stays silent for
    // 2 seconds or hangs up is dropped without being recorded.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, size_t(n));
    }
    size_t space = request.find(' ');
    // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so 10 - 3 - 1 = 6 characters from
    // position 4 give "/a?x=1".
    std::string target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    {
      std::lock_guard<std::mutex> hold(lock_);
      targets_.push_back(target);
    }
    // Counted after the target is stored, so a test that sees n requests also finds n targets.
    ++requests_;
    Reply reply = route_(target);
    int64_t length = reply.hugeBody ? reply.hugeBody : int64_t(reply.body.size());
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nContent-Type: " + reply.contentType +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
    for (const auto& h : reply.headers) head += h + "\r\n";
    head += "\r\n";
    if (!sendAll(client, head)) return;
    if (!reply.hugeBody) {
      sendAll(client, reply.body);
      return;
    }
    const std::string zeros(65536, '\0');
    // Checks stop_ before each block, so the destructor needn't wait for the whole announced
    // length.
    for (int64_t sent = 0; sent < reply.hugeBody && !stop_; sent += int64_t(zeros.size()))
      if (!sendAll(client, zeros)) return;
  }

  static bool sendAll(int client, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up into an error result; without it SIGPIPE would end the test program.
      ssize_t n = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  Route route_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex lock_;
  std::vector<std::string> targets_;
  std::thread thread_;
};
