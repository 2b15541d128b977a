// The project sub-tests of the effect null test: the whole-file copy into a project with its
// composition, and the refusal of project names that leave their parent folder. The copy waits
// for the whole-file project copy; until it exists it says so and stays out of the verdict.
#include "platform/formats/Uuid.h"
#include "platform/os/FileIO.h"
#include "platform/os/Paths.h"
#include "probes/FXNullTest.h"
#include "projects/ProjectStore.h"
#include "state/AllowedRoots.h"

#include <cstdio>
#include <exception>

namespace FXNullTest {

bool runProjectCopyTest(const std::optional<std::string>&) {
  std::printf("project copy: SKIP (odottaa: projektien kopiointi ProjectCopy.copyWholeFile puuttuu)\n");
  return true;
}

bool runProjectPathTraversalTest() {
  std::string work;
  try {
    work = temporaryFile("tambrelix-pathtraversal-test-" + Uuid::make().substr(0, 8));
  } catch (const std::exception& error) {
    std::printf("    project path traversal: FAIL (%s)\n", error.what());
    return false;
  }
  const std::string parent = Paths::join(work, "allowed-parent");
  const std::string outside = Paths::join(work, "OUTSIDE");
  FileIO::createDirectories(parent);
  FileIO::createDirectories(outside);

  bool passed = true;
  const char* const malicious[] = {"../escaped", "../../OUTSIDE/escaped", "..", ".", "a/b", "/etc"};
  for (const char* name : malicious)
    if (ProjectStore::safeChildURL(name, parent)) {
      std::printf("    project path traversal: FAIL (name '%s' was NOT rejected)\n", name);
      passed = false;
    }
  ProjectStore::safeChildURL("../OUTSIDE/should-not-exist", parent);
  if (FileIO::existsNoFollow(Paths::join(outside, "should-not-exist"))) {
    std::printf("    project path traversal: FAIL (escaped directory exists on disk)\n");
    passed = false;
  }
  const std::string legitimate = "Hamlet - Act II";
  if (ProjectStore::safeChildURL(legitimate, parent) != Paths::join(parent, legitimate)) {
    std::printf("    project path traversal: FAIL (legitimate name was rejected)\n");
    passed = false;
  } else {
    std::printf("    project path traversal: %zu malicious names rejected, legitimate name accepted  %s\n",
                sizeof malicious / sizeof *malicious, passed ? "PASS" : "FAIL");
  }
  FileIO::removeTree(work);
  return passed;
}

}  // namespace FXNullTest
