/*
 * Copies, renames and removes files without overwriting one that is already there, and handles the
 * inode flags that can stand in the way. copyFile creates the destination exclusively, fills it by
 * clone, copy_file_range or a plain read and write loop, then carries over attributes, owner and
 * mode before syncing. exclusiveRename tries three ways of moving a file, each used only when the
 * file system does not support the one before. Errors are errno values, with 0 for success, and
 * must be taken before another system call changes errno.
 */
#include "platform/files/ExclusiveCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace ExclusiveCopy {

namespace {

// O_NONBLOCK keeps a FIFO from holding the open, and O_NOFOLLOW makes it fail on a link, so the
// flags of a link's target are not touched.
int openForFlags(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

// Chunks small enough that a cancel or a kill point is seen often, large enough to stay fast.
constexpr size_t chunkBytes = size_t(8) << 20;

// Attributes are copied as far as possible: one that cannot be read or written is passed over, and
// the result is 0 in either case.
int copyXattrs(int in, int out) {
  ssize_t length = ::flistxattr(in, nullptr, 0);
  if (length <= 0) return 0;
  std::vector<char> names(size_t(length) + 1, '\0');
  // The last byte is held back from the call and stays null, so the final name is terminated
  // whatever comes back.
  length = ::flistxattr(in, names.data(), names.size() - 1);
  if (length <= 0) return 0;
  std::vector<char> value;
  for (size_t at = 0; at < size_t(length);) {
    const char* name = names.data() + at;
    std::string text(name);
    // The names lie end to end, each with its null: for "user.a" and "user.b", at goes 0, 7, 14
    // and the loop ends.
    at += text.size() + 1;
    ssize_t size = ::fgetxattr(in, name, nullptr, 0);
    if (size < 0) continue;
    // The spare byte keeps the size above zero for an empty value; a size of zero would only ask
    // for the length again.
    value.resize(size_t(size) + 1);
    size = ::fgetxattr(in, name, value.data(), value.size());
    if (size < 0) continue;
    ::fsetxattr(out, name, value.data(), size_t(size), 0);  // a namespace we may not write is skipped
  }
  return 0;
}

// A read/write loop for the pairs of files copy_file_range refuses.
int readWriteCopy(int in, int out, int64_t done, const std::function<bool(int64_t)>& chunkDone) {
  auto buffer = std::make_unique<char[]>(chunkBytes);
  for (;;) {
    ssize_t n = ::read(in, buffer.get(), chunkBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // write may take fewer bytes than offered, so the rest is offered again until the chunk is
    // out.
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(out, buffer.get() + written, size_t(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += w;
    }
    done += n;
    // chunkDone gets the running total, not the size of this chunk; returning false ends the copy
    // with ECANCELED.
    if (chunkDone && !chunkDone(done)) return ECANCELED;
  }
}

int copyData(int in, int out, const std::function<bool(int64_t)>& chunkDone) {
  int64_t done = 0;
  for (;;) {
    // With null offsets both descriptors' own positions advance, so each call continues where the
    // last one stopped.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunkBytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The fallback is taken only before the first byte is copied, when both files still stand at
      // their start; later errors are reported as they are.
      if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
        return readWriteCopy(in, out, done, chunkDone);
      return errno;
    }
    if (n == 0) return 0;
    done += n;
    if (chunkDone && !chunkDone(done)) return ECANCELED;
  }
}

int errnoOf(int result) { return result == 0 ? 0 : errno; }

}  // namespace

std::optional<unsigned> flags(const std::string& path) {
  int fd = openForFlags(path);
  if (fd < 0) return std::nullopt;
  int value = 0;
  bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &value) == 0;
  ::close(fd);
  if (!read) return std::nullopt;
  return unsigned(value);
}

// Replaces the whole set of flags, so callers start from the value flags() returned.
int setFlags(const std::string& path, unsigned value) {
  int fd = openForFlags(path);
  if (fd < 0) return errno;
  int flagsValue = int(value);
  int code = ::ioctl(fd, FS_IOC_SETFLAGS, &flagsValue) == 0 ? 0 : errno;
  ::close(fd);
  return code;
}

// Returns the blocking bits it found set, in the form restoreFlags takes; 0 means there were none
// or the flags could not be read.
unsigned dropBlockingFlags(const std::string& path) {
  auto current = flags(path);
  if (!current || (*current & blockingFlags) == 0) return 0;
  setFlags(path, *current & ~blockingFlags);
  return *current & blockingFlags;
}

void restoreFlags(const std::string& path, unsigned bits) {
  if (bits == 0) return;
  // The bits are added to the flags as they are now, so other flags changed in the meantime are
  // kept.
  if (auto current = flags(path)) setFlags(path, *current | bits);
}

int removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  // Saved because the calls in dropBlockingFlags can overwrite errno.
  int first = errno;
  if (dropBlockingFlags(path) == 0) return first;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

// Syncing a file does not by itself make its name durable; a new, renamed or removed entry is
// settled by syncing the folder.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result copyFile(const std::string& from, const std::string& to, bool allowClone,
                const std::function<bool(int64_t)>& chunkDone) {
  Result result;
  int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    // info starts zeroed, so a failed fstat gives EINVAL here, as a device or FIFO does.
    result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(in);
    return result;
  }
  // Blocking reads again: the O_NONBLOCK only kept a FIFO from holding the open.
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  // Mode 0600 keeps others out while the copy is incomplete; the source's mode is set once the
  // data is in.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    result.error = errno;
    ::close(in);
    return result;
  }
  // Tells the caller that the file at the destination came from this call, also when a later step
  // fails and leaves it incomplete.
  result.created = true;
  // A clone shares the source's blocks and finishes in one step, so chunkDone is not called; when
  // it is refused, the data is copied.
  if (allowClone && ::ioctl(out, FICLONE, in) == 0) {
    result.cloned = true;
  } else {
    result.error = copyData(in, out, chunkDone);
  }
  if (result.error == 0) {
    copyXattrs(in, out);
    if (::fchown(out, info.st_uid, info.st_gid) != 0) {
      // Another owner is only for the privileged; the copy stays the copier's.
    }
    // Comes after fchown, which can clear the set-user-ID and set-group-ID bits that 07777
    // includes.
    if (::fchmod(out, info.st_mode & 07777) != 0) result.error = errno;
  }
  if (result.error == 0 && ::fsync(out) != 0) result.error = errno;
  ::close(in);
  // Closing can report a late write error; an earlier error is kept in preference to it.
  if (::close(out) != 0 && result.error == 0) result.error = errno;
  return result;
}

RenameCalls systemCalls() {
  RenameCalls calls;
  calls.renameNoReplace = [](const std::string& from, const std::string& to) {
    return errnoOf(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  };
  calls.link = [](const std::string& from, const std::string& to) { return errnoOf(::link(from.c_str(), to.c_str())); };
  calls.createExclusive = [](const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  calls.replace = [](const std::string& from, const std::string& to) {
    return errnoOf(::rename(from.c_str(), to.c_str()));
  };
  calls.unlink = [](const std::string& path) { return errnoOf(::unlink(path.c_str())); };
  return calls;
}

// Tries a rename that refuses to replace, then a hard link followed by an unlink, then a
// placeholder that is renamed over. EEXIST at any of the three means the name is taken.
RenameResult exclusiveRename(const std::string& from, const std::string& to, const RenameCalls& calls) {
  auto unsupported = [](int code) { return code == EINVAL || code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS; };
  int code = calls.renameNoReplace(from, to);
  if (code == 0) return {Renamed::moved, 0};
  if (code == EEXIST) return {Renamed::taken, code};
  if (!unsupported(code)) return {Renamed::failed, code};
  // link fails when the target name exists, which gives the same exclusiveness as the rename that
  // was not supported.
  code = calls.link(from, to);
  if (code == 0) {
    calls.unlink(from);
    return {Renamed::moved, 0};
  }
  if (code == EEXIST) return {Renamed::taken, code};
  // EPERM is what link gives on a file system without hard links, so it leads on to the
  // placeholder.
  if (code != EPERM && !unsupported(code)) return {Renamed::failed, code};
  // No hard links: the name is claimed first, so the rename replaces only our own placeholder.
  code = calls.createExclusive(to);
  if (code == EEXIST) return {Renamed::taken, code};
  if (code != 0) return {Renamed::failed, code};
  code = calls.replace(from, to);
  if (code == 0) return {Renamed::moved, 0};
  // Removes the empty placeholder, so a failed move does not leave the name occupied.
  calls.unlink(to);
  return {Renamed::failed, code};
}

}  // namespace ExclusiveCopy
