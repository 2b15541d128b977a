#pragma once
// The mix handlers' own state: the mix's store, made on first use (tests put in their own).
#include "compose/MixStore.h"

#include <memory>

struct MixState {
  std::unique_ptr<MixStore> store;
};
