#pragma once
// "--fx-export-probe <wav> <start> <end> <fadein> <fadeout> <tail> [identifier] [flags]": one
// selection export through one effect with the export pipeline, reporting the level around the
// selection's end, the onset of sound and, for loops, the seam and the steady state the effect
// loop reached. Main thread.
#include <string>
#include <vector>

namespace FXExportProbe {

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);

}  // namespace FXExportProbe
