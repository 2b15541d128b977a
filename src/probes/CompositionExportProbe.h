#pragma once
// "--composition-probe <wav> [flags]": a composition export job from flags, its raw composition,
// then the whole composition export in a plain, cancelled ("--cancel") or cache ("--twice") run.
// "--leadin-probe <wav> <start> <end>": a crossfaded loop and its lead-in, checking that the
// lead-in ends exactly where the loop begins in the source. Main thread.
#include <string>
#include <vector>

namespace CompositionExportProbe {

int run(const std::vector<std::string>& all);
int leadIn(const std::vector<std::string>& arguments);

}  // namespace CompositionExportProbe
