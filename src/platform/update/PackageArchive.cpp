/*
 * Reads the archive twice with libarchive. The first pass turns each header into an Entry, judges
 * it with entryProblem and adds up the declared sizes; only when it reaches the end does the
 * second pass open the file afresh and write below the folder. That pass repeats the entry checks
 * and counts the bytes really delivered. A failure there returns at once and leaves in place what
 * was already written.
 */
#include "platform/update/PackageArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

namespace PackageArchive {
namespace {

// Splits at slashes and drops empty and "." parts, so a//./b/ gives a and b.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    // Without this, end + 1 would wrap round to 0 for the last part and the loop would never end.
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool hasParentStep(const std::string& path) {
  for (const auto& part : components(path))
    if (part == "..") return true;
  return false;
}

// A relative link target read from the link's own folder stays inside the unpacked tree.
bool staysInside(const std::string& linkPath, const std::string& target) {
  // Counts folder levels below the root: for a link a/b the start is 1, so ../c goes to 0, then 1,
  // and passes, while ../../c reaches -1 and is refused. The test is made after each step, so a
  // target that leaves and comes back is refused too.
  auto depth = int(components(linkPath).size()) - 1;
  for (const auto& part : components(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

Reader openReader(const std::string& file) {
  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 65536) != ARCHIVE_OK) reader.reset();
  return reader;
}

Entry describe(struct archive_entry* header) {
  Entry entry;
  const char* name = archive_entry_pathname(header);
  entry.path = name ? name : "";
  entry.size = archive_entry_size(header);
  // Asked first because a hard link can carry the file type of a regular file, and would pass
  // below as one.
  if (const char* hard = archive_entry_hardlink(header)) {
    entry.type = Entry::Type::hardlink;
    entry.linkTarget = hard;
    return entry;
  }
  switch (archive_entry_filetype(header)) {
    case AE_IFREG:
      entry.type = Entry::Type::file;
      break;
    case AE_IFDIR:
      entry.type = Entry::Type::directory;
      break;
    case AE_IFLNK: {
      entry.type = Entry::Type::symlink;
      const char* target = archive_entry_symlink(header);
      entry.linkTarget = target ? target : "";
      break;
    }
    default:
      entry.type = Entry::Type::other;
  }
  return entry;
}

std::string readerError(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "the archive cannot be read";
}

}  // namespace

std::optional<std::string> entryProblem(const Entry& entry) {
  // A name such as "." or "/" has no parts left and is refused here; the later path[0] needs a
  // name that is not empty.
  if (entry.path.empty() || components(entry.path).empty()) return "an entry without a name";
  if (entry.path[0] == '/') return "absolute path " + entry.path;
  if (hasParentStep(entry.path)) return "path leaving the folder " + entry.path;
  // A negative size would lower the running total in unpack.
  if (entry.size < 0) return "negative size " + entry.path;
  switch (entry.type) {
    case Entry::Type::file:
    case Entry::Type::directory:
      return std::nullopt;
    case Entry::Type::other:
      return "special file " + entry.path;
    case Entry::Type::hardlink:
      // A hard link names its target from the archive's root, not from the link's folder, so any
      // ".." is refused without counting levels.
      if (entry.linkTarget.empty() || entry.linkTarget[0] == '/' || hasParentStep(entry.linkTarget))
        return "link out of the folder " + entry.path;
      return std::nullopt;
    case Entry::Type::symlink:
      if (entry.linkTarget.empty() || entry.linkTarget[0] == '/' || !staysInside(entry.path, entry.linkTarget))
        return "link out of the folder " + entry.path;
      return std::nullopt;
  }
  return std::nullopt;
}

Failure unpack(const std::string& archive, const std::string& folder, int64_t maximumBytes) {
  // First pass: headers only, nothing written.
  {
    auto reader = openReader(archive);
    if (!reader) return std::string("the archive cannot be opened");
    int64_t total = 0;
    struct archive_entry* header = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
      auto entry = describe(header);
      if (auto problem = entryProblem(entry)) return problem;
      total += entry.size;
      // With a limit of 100, sizes of 60 and 50 pass one by one but their total of 110 is refused.
      if (entry.size > maximumBytes || total > maximumBytes)
        return "more than " + std::to_string(maximumBytes) + " bytes";
      if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) return readerError(reader.get());
    }
    if (status != ARCHIVE_EOF) return readerError(reader.get());
  }
  auto reader = openReader(archive);
  if (!reader) return std::string("the archive cannot be opened");
  std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
  // Names are made absolute below folder here, after the checks; the writer still refuses ".."
  // and writing through a link already on disk.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);
  struct archive_entry* header = nullptr;
  int status;
  int64_t written = 0;
  while ((status = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
    // The same checks again: the file is read twice, and only this pass writes.
    auto entry = describe(header);
    if (auto problem = entryProblem(entry)) return problem;
    archive_entry_set_pathname(header, (folder + "/" + entry.path).c_str());
    if (entry.type == Entry::Type::hardlink)
      archive_entry_set_hardlink(header, (folder + "/" + entry.linkTarget).c_str());
    // Drops the set-user-ID, set-group-ID and sticky bits and write access for group and others:
    // 04775 becomes 0755, 0664 becomes 0644.
    archive_entry_set_perm(header, archive_entry_perm(header) & 0755);
    if (archive_write_header(writer.get(), header) != ARCHIVE_OK)
      return std::string(archive_error_string(writer.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read;
    while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // Declared sizes can be missing or differ from the data, so the limit is applied again to
      // the real bytes, before the block that would exceed it is written.
      written += int64_t(size);
      if (written > maximumBytes) return "more than " + std::to_string(maximumBytes) + " bytes";
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
        return std::string(archive_error_string(writer.get()));
    }
    if (read != ARCHIVE_EOF) return readerError(reader.get());
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return std::string(archive_error_string(writer.get()));
  }
  if (status != ARCHIVE_EOF) return readerError(reader.get());
  // Closing finishes work put off until now, such as folder permissions, so it can still fail.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return std::string(archive_error_string(writer.get()));
  return std::nullopt;
}

}  // namespace PackageArchive
