/*
 * Scripts the answers of the system calls behind an exclusive rename and checks the outcome, the
 * error and the exact sequence of calls made. No real file is touched, so fallbacks can be tried
 * whatever the file system supports. Each case carries its own fake, whose log fills up while the
 * rename runs.
 */
#include "platform/files/ExclusiveCopy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Answers of the fake system calls in the order the rename may make them; every call is logged.
struct FakeCalls {
  // Each answer is 0 for success or an errno value. The cases fill these fields by position, so
  // their order must stay as it is.
  int renameNoReplace = 0, link = 0, createExclusive = 0, replace = 0;
  std::vector<std::string> log;

  // The callbacks keep a pointer to this object, so it must stay in place for as long as the
  // returned calls are used.
  ExclusiveCopy::RenameCalls calls() {
    ExclusiveCopy::RenameCalls c;
    c.renameNoReplace = [this](const std::string&, const std::string&) { return note("renameat2", renameNoReplace); };
    c.link = [this](const std::string&, const std::string&) { return note("link", link); };
    c.createExclusive = [this](const std::string&) { return note("create", createExclusive); };
    c.replace = [this](const std::string&, const std::string&) { return note("rename", replace); };
    // Always succeeds, and logs the path so that removing the temporary can be told from removing
    // the placeholder.
    c.unlink = [this](const std::string& path) { return note("unlink " + path, 0); };
    return c;
  }
  int note(const std::string& call, int answer) {
    log.push_back(call);
    return answer;
  }
};

}  // namespace

// Whatever the file system offers, a name someone else holds is never replaced: a plain rename
// happens only over the placeholder this rename created itself.
TEST(ExclusiveCopy, TheRenameNeverReplacesWhatIsThere) {
  using R = ExclusiveCopy::Renamed;
  struct Case {
    const char* name;
    FakeCalls answers;
    R outcome;
    int error;
    std::vector<std::string> log;
  } cases[] = {
      {"exclusive rename", {0, 0, 0, 0, {}}, R::moved, 0, {"renameat2"}},
      {"name taken", {EEXIST, 0, 0, 0, {}}, R::taken, EEXIST, {"renameat2"}},
      {"other error", {EACCES, 0, 0, 0, {}}, R::failed, EACCES, {"renameat2"}},
      {"no exclusive rename: a hard link", {EINVAL, 0, 0, 0, {}}, R::moved, 0, {"renameat2", "link", "unlink tmp"}},
      {"link finds the name taken", {ENOTSUP, EEXIST, 0, 0, {}}, R::taken, EEXIST, {"renameat2", "link"}},
      {"no hard links: name claimed first",
       {EINVAL, EPERM, 0, 0, {}},
       R::moved,
       0,
       {"renameat2", "link", "create", "rename"}},
      {"no hard links and the name appeared",
       {EINVAL, EOPNOTSUPP, EEXIST, 0, {}},
       R::taken,
       EEXIST,
       {"renameat2", "link", "create"}},
      {"placeholder replaced fails",
       {EINVAL, EPERM, 0, EIO, {}},
       R::failed,
       EIO,
       {"renameat2", "link", "create", "rename", "unlink dst"}},
  };
  // Taken by reference, because the calls are logged into the case's own answers and compared
  // below.
  for (auto& c : cases) {
    // In the last case renameat2 gives EINVAL and link EPERM, so dst is created as a placeholder;
    // the rename over it gives EIO, dst is unlinked again, and the result is failed with EIO.
    auto result = ExclusiveCopy::exclusiveRename("tmp", "dst", c.answers.calls());
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(c.answers.log, c.log) << c.name;
  }
}
