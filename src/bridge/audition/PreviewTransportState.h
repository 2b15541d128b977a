#pragma once
// The audition area's own state: the position timer, the newest reverse request's number and the
// pending coalesced seek with the time the last seek ran.
#include "platform/queues/MainQueue.h"

#include <cstdint>

struct PreviewTransportState {
  MainQueue::Handle positionTimer;
  int64_t reverseRequestSeq = 0;
  MainQueue::Handle seekCoalesceWork;
  double lastSeekExecutedAt = 0;
  // Every preview and unload moves it on; an online download finishing under an older one is stale.
  int64_t onlinePreviewGeneration = 0;
  // The generation a stop was asked under: a preview still opening then does not start.
  int64_t stoppedGeneration = -1;
};
