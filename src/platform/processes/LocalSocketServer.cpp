#include "platform/processes/LocalSocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// True when something answers on the socket file at path.
bool someoneListens(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto address = addressOf(path);
  bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

// One line from a connected client, waiting at most a second for each piece: a client that
// never finishes its line cannot hold the server.
std::optional<std::string> readLine(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() <= LocalSocketServer::maximumLine) {
    auto end = line.find('\n');
    if (end != std::string::npos) return line.substr(0, end);
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, size_t(n));
  }
  return std::nullopt;
}

}  // namespace

size_t LocalSocketServer::maximumPathLength() { return sizeof(sockaddr_un::sun_path) - 1; }

std::string LocalSocketServer::tooLong(const std::string& path) {
  return "the socket path is " + std::to_string(path.size()) + " bytes long, more than the " +
         std::to_string(maximumPathLength()) + " a socket address holds: " + path;
}

LocalSocketServer::LocalSocketServer(std::string path, int fd, Handler handler)
    : path_(std::move(path)), fd_(fd), handler_(std::move(handler)) {}

std::unique_ptr<LocalSocketServer> LocalSocketServer::listen(const std::string& path, Handler handler,
                                                             std::string* error) {
  auto failWith = [&](const std::string& text) {
    if (error) *error = text;
    return nullptr;
  };
  if (path.empty()) return failWith("no socket path");
  if (path.size() > maximumPathLength()) return failWith(tooLong(path));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failWith(std::strerror(errno));
  auto address = addressOf(path);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (bound != 0 && errno == EADDRINUSE) {
    if (someoneListens(path)) {
      close(fd);
      return failWith("another process listens on " + path);
    }
    // A socket file its process left behind.
    unlink(path.c_str());
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    std::string text = std::strerror(errno);
    close(fd);
    return failWith(text);
  }
  if (::listen(fd, 16) != 0) {
    std::string text = std::strerror(errno);
    close(fd);
    return failWith(text);
  }
  std::unique_ptr<LocalSocketServer> server(new LocalSocketServer(path, fd, std::move(handler)));
  if (pipe2(server->wakePipe_, O_CLOEXEC) != 0) return failWith(std::strerror(errno));
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

LocalSocketServer::~LocalSocketServer() {
  if (wakePipe_[1] >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t n = write(wakePipe_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  unlink(path_.c_str());
  close(fd_);
  for (int end : wakePipe_)
    if (end >= 0) close(end);
}

void LocalSocketServer::serve() {
  for (;;) {
    pollfd entries[2] = {{fd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int ready = poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[1].revents) return;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (auto line = readLine(client)) {
      std::string answer = handler_(*line) + "\n";
      size_t sent = 0;
      while (sent < answer.size()) {
        ssize_t n = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += size_t(n);
      }
    }
    close(client);
  }
}
