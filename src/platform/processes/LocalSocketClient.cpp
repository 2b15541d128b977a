#include "platform/processes/LocalSocketClient.h"

#include "platform/processes/LocalSocketServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace LocalSocketClient {
namespace {

void fail(std::string* error, const std::string& text) {
  if (error) *error = text;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, double deadline) {
  for (;;) {
    double left = deadline - now();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    int n = poll(&entry, 1, int(left * 1000) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::optional<std::string> request(const std::string& path, const std::string& line, double timeoutSeconds,
                                   std::string* error) {
  if (path.size() > LocalSocketServer::maximumPathLength()) {
    fail(error, LocalSocketServer::tooLong(path));
    return std::nullopt;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(error, std::strerror(errno));
    return std::nullopt;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail(error, std::strerror(errno));
    close(fd);
    return std::nullopt;
  }
  double deadline = now() + timeoutSeconds;
  std::string out = line + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    if (!waitFor(fd, POLLOUT, deadline)) {
      fail(error, "timed out sending");
      close(fd);
      return std::nullopt;
    }
    ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(error, std::strerror(errno));
      close(fd);
      return std::nullopt;
    }
    sent += size_t(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    auto end = answer.find('\n');
    if (end != std::string::npos) {
      close(fd);
      return answer.substr(0, end);
    }
    if (answer.size() > LocalSocketServer::maximumLine || !waitFor(fd, POLLIN, deadline)) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, size_t(n));
  }
  close(fd);
  fail(error, "no answer from the running instance");
  return std::nullopt;
}

}  // namespace LocalSocketClient
