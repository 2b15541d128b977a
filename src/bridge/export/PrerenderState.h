#pragma once
// The prerender area's own state: the running render's cancel flag, the newest request's number
// (older renders' news is dropped), the last finished file and the card's last readiness kind.
#include "state/ExportProgress.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct PrerenderState {
  std::shared_ptr<ExportProgress::CancelFlag> cancel;
  int64_t generation = 0;
  // The file of the last prerender that finished for the newest request.
  std::optional<std::string> lastURL;
  std::string statusItemKind = "plan";
};
