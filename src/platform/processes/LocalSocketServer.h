#pragma once
// A Unix-domain socket that listens on a path: each connection sends one line (at most 64 KiB)
// and receives one line back. Connections are served one at a time on a thread of its own.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class LocalSocketServer {
 public:
  // Runs on the server's thread with the line received (without its line end); returns the
  // answer line.
  using Handler = std::function<std::string(const std::string& line)>;

  ~LocalSocketServer();  // stops serving and removes the socket file
  LocalSocketServer(const LocalSocketServer&) = delete;
  LocalSocketServer& operator=(const LocalSocketServer&) = delete;

  // Listens on path, replacing a stale socket file left there (a socket nobody answers on);
  // none with the reason in *error.
  static std::unique_ptr<LocalSocketServer> listen(const std::string& path, Handler handler, std::string* error);

  const std::string& path() const { return path_; }

  static constexpr size_t maximumLine = 65536;
  // The longest path a Unix socket address holds.
  static size_t maximumPathLength();
  // The reason a path longer than that is refused.
  static std::string tooLong(const std::string& path);

 private:
  LocalSocketServer(std::string path, int fd, Handler handler);
  void serve();
  std::string path_;
  int fd_ = -1;
  int wakePipe_[2] = {-1, -1};
  Handler handler_;
  std::thread thread_;
};
