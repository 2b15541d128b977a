#pragma once
// "--export-probe <wav> <start> <end> [cycles] [flags]": one selection export job from the
// arguments, rendered by the drag-out pipeline. Plain (name, length, description, format), a
// cancelled run ("--cancel", "--cancel-after s") that must leave nothing in the render cache, or
// a cache run ("--twice") that renders the job twice and a changed job once. Main thread.
#include <string>
#include <vector>

#include "export/SelectionExportJob.h"

namespace ExportProbe {

// The job of the arguments (file, start, end, optional cycles) and the flags anywhere in `all`.
SelectionExportJob job(const std::vector<std::string>& arguments, const std::vector<std::string>& all);

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);

}  // namespace ExportProbe
