#pragma once
// Audition of an online sound: stream at once when the source offers an address, answer when
// the preview file is down (or as stale when a newer preview overtook it), then import the
// original and prefetch the neighbours. Main thread.
#include "platform/desktop/PageMessage.h"

#include <memory>
#include <string>

class NativeBridge;
class OnlineSource;

namespace OnlinePreview {

void start(NativeBridge& bridge, const std::shared_ptr<OnlineSource>& source, const std::string& path, bool autoPlay,
           const PageReply& reply);

// Neighbours prefetched after a preview loaded, nearest first.
inline constexpr int prefetchDeltas[] = {1, -1, 2, -2, 3, -3};
// A stream that played longer than this hands its position on to the file.
inline constexpr double streamHandOverSeconds = 0.15;

}  // namespace OnlinePreview
