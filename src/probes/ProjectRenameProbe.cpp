/*
 * Runs the checks of a project rename from the simplest layer up: name cleaning and path rebasing
 * on plain strings, then the rename on disk, then the chain over the stores, and last the review
 * and, if asked for, the player. The sections share one temporary folder and one callback that
 * feeds the tally, and from the chain on also one temporary database. The chain decides how the
 * run goes on, since the review works on the database it leaves behind. Clean-up takes the locks
 * off before it deletes, and the database is closed before its files go.
 */
#include "probes/ProjectRenameProbe.h"

#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "probes/ProjectRenameProbeChain.h"
#include "probes/ProjectRenameProbePlayer.h"
#include "probes/ProjectRenameProbeReview.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectRename.h"
#include "state/PathRebase.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

namespace ProjectRenameProbe {

namespace {

using Check = std::function<void(bool, const std::string&)>;

// The limit is judged in characters but the replacement states bytes, so the caller passes the
// character count in. The 31-character longName of namesSection has three two-byte letters and
// prints as "<34 tavua>".
std::string display(const std::string& text, size_t characters) {
  return characters < 21 ? text : "<" + std::to_string(text.size()) + " tavua>";
}

// Counts the bytes that start a UTF-8 character: continuation bytes have the top bits 10, so
// masking with 0xC0 gives 0x80 and they are skipped. "\xc3\xa4" counts as 1.
size_t characterCount(const std::string& text) {
  return size_t(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Makes control characters visible, so that a raw name with a line break or tab stays on one line
// of the report. Names of 21 characters or more are not escaped, only replaced by their size.
std::string quoted(const std::string& raw) {
  if (characterCount(raw) >= 21) return display(raw, characterCount(raw));
  std::string out = "\"";
  for (char c : raw) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

void namesSection(const Check& check) {
  ProbeSupport::line("N: nimisaannot");
  std::string ae = "\xc3\xa4";
  std::string longName = "K" + ae + "vely mets" + ae + "ss" + ae + " - osa kolme 123";
  // 128 letters of two bytes each make 256 bytes. The name is refused although it is only 128
  // characters long, which shows that the limit of 255 counts bytes.
  std::string manyAe;
  for (int i = 0; i < 128; ++i) manyAe += ae;
  // An expected value of nullopt means that the name must be refused; otherwise it is the cleaned
  // form, with outer white space gone.
  struct Case {
    std::string raw;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Act 2", "Act 2"},
      {"  Act 2\n", "Act 2"},
      {"\xc3\x84\xc3\xa4net 2", "\xc3\x84\xc3\xa4net 2"},
      {longName, longName},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {".hidden", std::nullopt},
      {"a/b", std::nullopt},
      {"a:b", std::nullopt},
      {"tab\there", std::nullopt},
      {"line\nbreak", std::nullopt},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::nullopt},
      {manyAe, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = ProjectRename::cleanName(c.raw);
    check(result == c.expected, "cleanName(" + quoted(c.raw) +
                                    ") = " + (result ? display(*result, characterCount(*result)) : std::string("nil")));
  }
}

// Checks that a path moves only when the old root matches whole components, and that the result
// keeps the spelling of the path rather than that of the root. A path outside the root gives no
// value.
void rebaseSection(const Check& check) {
  ProbeSupport::line("R: rebase");
  using PathRebase::rebase;
  check(rebase("/p/Act 1/x.wav", "/p/Act 1", "/p/Act 2") == "/p/Act 2/x.wav", "alipolku siirtyy");
  check(rebase("/p/Act 1", "/p/Act 1", "/p/Act 2") == "/p/Act 2", "juuri itse siirtyy");
  // "/p/Act 1" is a textual prefix of "/p/Act 10/x.wav", but the next character is 0 and not a
  // slash, so a plain prefix test would move the wrong project.
  check(!rebase("/p/Act 10/x.wav", "/p/Act 1", "/p/Act 2"), "etuliitesisar 'Act 10' EI osu");
  check(!rebase("/p/Act 1.wav", "/p/Act 1", "/p/Act 2"), "samanalkuinen tiedosto EI osu");
  check(rebase("/p/Act 1/x", "/p/Act 1/", "/p/Act 2/") == "/p/Act 2/x", "juuri loppukauttaviivalla");
  check(rebase("/private/var/q/Act 1/x.wav", "/var/q/Act 1", "/var/q/Act 2") == "/private/var/q/Act 2/x.wav",
        "polku /private-muodossa, juuri /var-muodossa");
  check(rebase("/var/q/Act 1/x.wav", "/private/var/q/Act 1", "/private/var/q/Act 2") == "/var/q/Act 2/x.wav",
        "polku /var-muodossa, juuri /private-muodossa");
  const std::string nfd =
      "A\xcc\x88"
      "a\xcc\x88"
      "net";
  check(rebase("/p/" + nfd + " 1/x.wav", "/p/" + nfd + " 1", "/p/B") == "/p/B/x.wav", "NFD-juuri");
  check(!rebase("/p/x.wav", "/p/Act 1", "/p/Act 2") && !rebase("", "/p/Act 1", "/p/Act 2"),
        "ulkopuolinen / tyhja -> nil");
  // With the same root as source and target nothing changes in the path, so having a value at all
  // answers whether the path lies inside the root.
  check(rebase("/p/Act 1/Sub/x", "/p/Act 1", "/p/Act 1") && !rebase("/p/Act 10", "/p/Act 1", "/p/Act 1"), "contains");
}

// Sets or clears the immutable flag of a folder and tells whether it worked. A symlink or a plain
// file is turned down already by the open flags.
bool setImmutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // The flags are read first and only one bit is changed, because the set call replaces the
    // whole set.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

void diskSection(const std::string& root, const Check& check) {
  ProbeSupport::line("D: levy");
  const std::string area = root + "/D";
  auto at = [&](const std::string& name) { return area + "/" + name; };
  auto mk = [&](const std::string& name) { ProbeSupport::require(FileIO::createDirectories(at(name))); };
  auto exists = [&](const std::string& name) { return FileIO::existsNoFollow(at(name)); };
  auto names = [&] {
    auto listed = FileIO::list(area).value_or(std::vector<std::string>{});
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  // Stands in for the exclusive rename and returns the given error without touching the disk. Any
  // move seen afterwards was therefore made by the fallback of renameOnDisk.
  auto failing = [](int error) {
    return ProjectRename::Exclusive([error](const std::string&, const std::string&) { return error; });
  };
  // Gives no value when the rename succeeded and the failure text when it did not, so !D(...)
  // reads as success.
  auto D = [&](const std::string& from, const std::string& to,
               const ProjectRename::Exclusive& exclusive =
                   ProjectRename::exclusiveRename) -> std::optional<std::string> {
    return ProjectRename::renameOnDisk(at(from), at(to), exclusive);
  };
  const std::string existsText = "A folder with that name already exists";
  const std::string permitted = "Couldn't rename the folder: Operation not permitted";

  mk("d1");
  check(!D("d1", "d2") && !exists("d1") && exists("d2"), "tavallinen nimeaminen");
  mk("e1");
  mk("e2");
  check(D("e1", "e2") == existsText && exists("e1") && exists("e2"), "olemassa oleva tyhja hakemisto EI korvaudu");
  ProbeSupport::require(FileIO::writeAtomically(at("f2"), "x"));
  mk("f1");
  check(D("f1", "f2") == existsText && exists("f1"), "olemassa oleva TIEDOSTO ei korvaudu");
  mk("Show");
  auto showFailure = D("Show", "show");
  // The listing shows the spelling stored on disk. An existence test would accept both "Show" and
  // "show" on a file system that ignores case.
  auto listed = names();
  std::string list = "[";
  for (size_t i = 0; i < listed.size(); ++i) list += (i ? ", \"" : "\"") + listed[i] + "\"";
  list += "]";
  check(!showFailure && std::count(listed.begin(), listed.end(), "show") == 1 &&
            std::count(listed.begin(), listed.end(), "Show") == 0,
        "vain kirjainkoko (Show -> show) onnistuu: " + list);
  mk("g1");
  mk("g2");
  check(D("g1", "g2", failing(ENOTSUP)) == existsText && exists("g1"),
        "ENOTSUP-vara (exFAT/SMB): olemassa oleva hakemisto ei korvaudu");
  check(!D("g1", "g3", failing(ENOTSUP)) && exists("g3") && !exists("g1"), "ENOTSUP-vara: vapaa nimi onnistuu");
  auto g3 = D("g3", "G3", failing(ENOTSUP));
  listed = names();
  check(!g3 && std::count(listed.begin(), listed.end(), "G3") == 1,
        "ENOTSUP-vara: vain kirjainkoko onnistuu (sama inode ennen vara-polkua)");
  mk("h1");
  mk("h2");
  // The refused target comes first: h1 has to be still in place for the second call, which moves
  // it to the free name.
  auto h2 = D("h1", "h2", failing(EINVAL));
  auto h4 = D("h1", "h4", failing(EINVAL));
  check(h2 == existsText && !h4, "EINVAL-vara toimii kuten ENOTSUP");
  mk("i1");
  // The name i2 is free, so a fallback would have succeeded. That i1 stays shows that EPERM is
  // reported and not retried in another way.
  auto i2 = D("i1", "i2", failing(EPERM));
  check(i2 == *ProjectRename::systemFailure(EPERM) && i2 == permitted && exists("i1"),
        "muu virhe palautetaan selitettyna: " + i2.value_or("nil"));
  mk("lock1");
  // Setting the flag takes CAP_LINUX_IMMUTABLE and a file system that keeps it.
  if (!setImmutable(at("lock1"), true)) {
    ProbeSupport::line(
        "  SKIP  Finder-lukittu (uchg) hakemisto: kieltaytyminen, ei muutosta (the immutable flag cannot be set here)");
  } else {
    auto locked = D("lock1", "lock2");
    check(locked == *ProjectRename::systemFailure(EPERM) && exists("lock1") && !exists("lock2"),
          "Finder-lukittu (uchg) hakemisto: kieltaytyminen, ei muutosta (" + locked.value_or("nil") + ")");
    setImmutable(at("lock1"), false);
  }
  mk("open1");
  ProbeSupport::require(FileIO::writeAtomically(at("open1/a.bin"), std::string(64, '\x07')));
  // The descriptor is opened before the rename and read after it. It refers to the file itself and
  // not to its path, so a new folder name must not disturb it.
  int fd = ::open(at("open1/a.bin").c_str(), O_RDONLY | O_CLOEXEC);
  D("open1", "open2");
  char byte = 0;
  bool readOne = fd >= 0 && ::read(fd, &byte, 1) == 1;
  check(readOne && byte == 7, "avoin tiedostokahva luettavissa nimeamisen jalkeen");
  if (fd >= 0) ::close(fd);
}

// Releases every folder a section locked, then removes the tree.
void unlockTree(const std::string& root) {
  auto names = FileIO::list(root);
  if (names)
    for (const auto& name : *names) {
      std::string path = root + "/" + name;
      // Symlinks are not entered, which keeps the walk inside the tree. The flag comes off a
      // folder before its contents are visited.
      if (FileIO::isDirectory(path) && !FileIO::isSymlink(path)) {
        setImmutable(path, false);
        unlockTree(path);
      }
    }
}

// The pointer comes by reference and is null afterwards, so nothing may use the database once this
// has run.
void cleanUp(const std::string& root, std::unique_ptr<LibraryDatabase>& database) {
  unlockTree(root);
  FileIO::removeTree(root).ignore("clean-up of the probe's temporary files");
  // The path has to be read before the reset, which closes the database and leaves no object to
  // ask.
  const std::string file = database->fileURL();
  database.reset();
  for (const char* suffix : {"", "-wal", "-shm"})
    FileIO::removeFile(file + suffix).ignore("clean-up; a database leaves -wal and -shm only sometimes");
}

}  // namespace

int32_t run(bool realPlayer) {
  std::mt19937_64 random{std::random_device{}()};
  char suffix[9];
  // The mask keeps 32 bits, which fill exactly eight hexadecimal digits; the ninth place of the
  // buffer is for the terminator.
  std::snprintf(suffix, sizeof suffix, "%08llX", static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
  std::string error;
  auto made = Folders::temporaryFolder("TAMBRELIX-project-rename-probe-" + std::string(suffix), &error);
  if (!made) {
    ProbeSupport::line("tilapaiskansiota ei voitu luoda: " + error);
    return 2;
  }
  const std::string root = *made;
  ProbeChecks checks(ProbeChecks::Shape::state);
  Check check = [&](bool ok, const std::string& text) { checks.check(ok, text); };
  auto database = LibraryDatabase::temporary();
  // Takes the verdict first and cleans up after it. The early exit below skips the verdict and
  // returns 1, while 2 means that the temporary folder could not be made.
  auto finish = [&] {
    int status = checks.verdict("project-rename-probe");
    cleanUp(root, database);
    return status;
  };
  namesSection(check);
  rebaseSection(check);
  diskSection(root, check);
  const auto chain = ProjectRenameProbeChain::run(root, *database, check);
  if (chain == ProjectRenameProbeChain::Next::endNow) {
    cleanUp(root, database);
    return 1;
  }
  // Nothing after the chain runs when its rename failed.
  if (chain == ProjectRenameProbeChain::Next::endWithVerdict) return finish();
  reviewSection(root, *database, check);
  if (realPlayer) playerSection(root, check);
  return finish();
}

}  // namespace ProjectRenameProbe
