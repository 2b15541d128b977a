// The project sub-tests of the effect null test: the whole-file copy into a project with its
// composition, and the refusal of project names that leave their parent folder. Both wait for
// the projects subsystem (the whole-file project copy and the project store's child-folder
// rule); until it exists they say so and stay out of the verdict.
#include "probes/FXNullTest.h"

#include <cstdio>

namespace FXNullTest {

bool runProjectCopyTest(const std::optional<std::string>&) {
  std::printf("project copy: SKIP (odottaa: projektien kopiointi ProjectCopy.copyWholeFile puuttuu)\n");
  return true;
}

bool runProjectPathTraversalTest() {
  std::printf("    project path traversal: SKIP (odottaa: ProjectStore.safeChildURL puuttuu)\n");
  return true;
}

}  // namespace FXNullTest
