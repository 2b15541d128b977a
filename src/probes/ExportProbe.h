#pragma once
// "--export-probe <wav> <start> <end> [cycles] [flags]": one selection export job from the
// arguments, rendered by the drag-out pipeline. Plain (name, length, description, format), a
// cancelled run ("--cancel", "--cancel-after s") that must leave nothing in the render cache, or
// a cache run ("--twice") that renders the job twice and a changed job once. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/SelectionExportJob.h"

namespace ExportProbe {

// The job of the arguments (file, start, end, optional cycles) and the flags anywhere in `all`.
SelectionExportJob job(const std::vector<std::string>& arguments, const std::vector<std::string>& all);

int run(const std::vector<std::string>& arguments, const std::vector<std::string>& all);

// Shared with the other export probes.
bool hasFlag(const std::vector<std::string>& all, const std::string& flag);
// The whole text as a number; none when any of it is not part of one.
std::optional<double> parseNumber(const std::string& text);
// The argument at `index` as a number; the fallback when it is missing or not a number.
double numberAt(const std::vector<std::string>& arguments, size_t index, double fallback);
// The argument right after the flag; none when the flag is absent or last.
std::optional<std::string> textAfter(const std::vector<std::string>& all, const std::string& flag);
// The number right after the flag; none when the flag is absent, last, or not followed by a number.
std::optional<double> numberAfter(const std::vector<std::string>& all, const std::string& flag);
// The "bext: " and "muoto: " lines of a rendered file.
void printFileFacts(const std::string& file);
// Cancels `render` after `delaySeconds` and reports whether the render cache kept nothing of it.
int cancelRun(const std::function<std::string()>& render, const std::string& key, double delaySeconds);
// The comparison line of two renders of a job and one of a changed job; 0 when they behave.
int cacheVerdict(const std::optional<std::string>& r1, double t1, const std::optional<std::string>& r2, double t2,
                 const std::optional<std::string>& r3, double t3);

}  // namespace ExportProbe
