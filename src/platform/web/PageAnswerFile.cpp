#include "platform/web/PageAnswerFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PageAnswerFile {

namespace {

// Sealed so the reader may trust its length: nobody can change the text once it is handed on.
constexpr int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

}  // namespace

std::optional<int> holding(const std::string& text) {
  int fd = memfd_create("page answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::nullopt;
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return std::nullopt;
    }
    written += size_t(n);
  }
  if (fcntl(fd, F_ADD_SEALS, seals) != 0) {
    close(fd);
    return std::nullopt;
  }
  return fd;
}

std::optional<std::string> text(int descriptor) {
  struct stat status {};
  if ((fcntl(descriptor, F_GET_SEALS) & seals) != seals || fstat(descriptor, &status) != 0 || status.st_size < 0)
    return std::nullopt;
  std::string out(size_t(status.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = pread(descriptor, out.data() + done, out.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += size_t(n);
  }
  return out;
}

}  // namespace PageAnswerFile
