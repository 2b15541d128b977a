#pragma once
// The findings the export probes share: a rendered file's facts, a cancelled render and the
// render cache's reuse. Main thread.
#include <functional>
#include <optional>
#include <string>

class ExportRenderCache;

namespace ExportChecks {

// The "bext: " and "muoto: " lines of a rendered file.
void printFileFacts(const std::string& file);
// Cancels `render` after `delaySeconds` and reports whether the render cache it goes through kept
// nothing of it.
int cancelRun(const std::function<std::string()>& render, ExportRenderCache& cache, const std::string& key,
              double delaySeconds);
// The comparison line of two renders of a job and one of a changed job; 0 when they behave.
int cacheVerdict(const std::optional<std::string>& r1, double t1, const std::optional<std::string>& r2, double t2,
                 const std::optional<std::string>& r3, double t3);

}  // namespace ExportChecks
