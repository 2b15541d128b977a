#pragma once
// The rename probe's sections on the whole chain: one nested project renamed with every store
// that holds paths, the refusals that change nothing, renames back, case-only and NFD renames,
// the creation root of the project list and the library's idle callback.
#include "library/LibraryDatabase.h"

#include <functional>
#include <string>

namespace ProjectRenameProbeChain {

using Check = std::function<void(bool, const std::string&)>;

// How the run goes on after these sections.
enum class Next {
  goOn,
  endWithVerdict,  // the chain's rename failed: the later sections mean nothing
  endNow,          // a fixture project could not be made (the line is printed)
};

// Sections P, X and B, then the creation root and the idle callback, on files under root.
Next run(const std::string& root, LibraryDatabase& database, const Check& check);

}  // namespace ProjectRenameProbeChain
