#pragma once
// The mix handlers' own state: the mix's store, made on first use (tests put in their own), the
// queue of its answers and which start of the preview is the newest.
#include "compose/MixStore.h"
#include "platform/queues/SerialQueue.h"

#include <cstdint>
#include <memory>

struct MixState {
  std::unique_ptr<MixStore> store;
  // Answers built from the store's shared clips, in the order the page asked.
  SerialQueue replies{"fi.quendral.tambrelix.mix-replies"};
  // Moves on with every play, seek, stop and change that stops the preview: a play whose clips
  // were still being resolved when another came is dropped.
  uint64_t previewTurn = 0;
};
