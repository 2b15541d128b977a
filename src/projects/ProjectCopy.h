#pragma once
// One sound file copied unchanged into a project (or any target) folder, taking its saved
// composition along to the copy. The composition store is reached only through the callbacks.
#include "compose/TrackComposition.h"
#include "platform/files/Expected.h"

#include <functional>
#include <optional>
#include <string>

namespace ProjectCopy {

struct Outcome {
  std::optional<std::string> created;  // none when nothing was copied
  bool alreadyThere = false;           // the source already lies in the folder under its own name
  bool compositionCopied = false;
};

// Either an outcome or the copy's failure text.
struct Result {
  Outcome outcome;
  std::optional<std::string> failure;
};

using CompositionFor = std::function<std::optional<TrackComposition>(const std::string& path)>;
using Adopt = std::function<void(const TrackComposition&, const std::string& path)>;
// The fraction copied, -1 while the size is unknown; on the copying thread.
using FractionProgress = std::function<void(double)>;
using Completion = std::function<void(const Result&)>;

// The source is already there when the folder's entry of its name resolves to the source itself.
bool isAlreadyThere(const std::string& source, const std::string& folder);

// The composition is read now, before the copy waits in the queue; the copy runs on the copy work
// queue; adopt, completion and the release of the folder's pending hold run on the main thread.
void copyWholeFileAsync(const std::string& source, const std::string& folder, const CompositionFor& compositionFor,
                        Adopt adopt, FractionProgress progress, Completion completion);

// The same on the calling thread, without progress; fails with the copy's reason.
Expected<Outcome> copyWholeFile(const std::string& source, const std::string& folder,
                                const CompositionFor& compositionFor, const Adopt& adopt);

}  // namespace ProjectCopy
