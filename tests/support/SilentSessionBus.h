#pragma once
// A session bus that hangs: a socket that takes connections and never says a word, as a bus
// daemon stuck or stopped does. Its address goes into DBUS_SESSION_BUS_ADDRESS of a child process
// (GLib keeps one session connection per process: a parent that tried this one would keep it).
#include "support/TempFolder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

class SilentSessionBus {
 public:
  SilentSessionBus() {
    const std::string path = folder_.file("bus");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    address_ = "unix:path=" + path;
  }
  ~SilentSessionBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentSessionBus(const SilentSessionBus&) = delete;
  SilentSessionBus& operator=(const SilentSessionBus&) = delete;

  // Empty when the socket could not be made.
  const std::string& address() const { return address_; }

 private:
  TempFolder folder_;
  int fd_ = -1;
  std::string address_;
};
