#pragma once
// The writer and verifier probes: "--bext-probe <wav>" writes, reads back and edits a bext chunk;
// "--cycles-probe <wav>" looks for clicks at the joints of a tiled segment; "--pingpong-probe
// <wav> <start> <end> [seam]" measures the corners of a forward-backward loop; "--verify-probe
// <output> <raw> <cycles>" runs the export verifier. Main thread; outputs stay where written.
#include <string>
#include <vector>

namespace WriterProbes {

// 0, or 1 after a "VIRHE: " line.
int bext(const std::string& source);
int cycles(const std::string& source);
// arguments: file, start, end and an optional seam.
int pingPong(const std::vector<std::string>& arguments);
// Always 0: a refusal is a finding.
int verify(const std::string& output, const std::string& raw, const std::string& cycles);

// The corner measures of a forward-backward loop on channel 0 (needs 400 frames or more).
struct Corners {
  double turn = 0, wrap = 0, body = 0;
};
Corners corners(const std::vector<float>& x);
// The largest step at the three joints of four tiled copies against the steps of the first
// 0.4 s.
struct Joints {
  double joint = 0, baseline = 0;
};
Joints joints(const std::vector<float>& x, double rate);

}  // namespace WriterProbes
