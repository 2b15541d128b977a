/*
 * Makes the exchange through the raw system call, taking relative paths from the current
 * directory, and returns the text of errno when the kernel refuses.
 */
#include "platform/update/FolderSwap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace FolderSwap {

Failure exchange(const std::string& first, const std::string& second) {
  if (syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
    return std::nullopt;
  return std::string(std::strerror(errno));
}

}  // namespace FolderSwap
