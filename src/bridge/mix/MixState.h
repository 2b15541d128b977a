#pragma once
// The mix handlers' own state: the mix's store, made on first use (tests put in their own), and
// the queue of its long answers.
#include "compose/MixStore.h"
#include "platform/queues/SerialQueue.h"

#include <memory>

struct MixState {
  std::unique_ptr<MixStore> store;
  // Answers built from copies of the clips, in the order the page asked.
  SerialQueue replies{"fi.quendral.tambrelix.mix-replies"};
};
