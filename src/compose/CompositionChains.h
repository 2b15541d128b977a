#pragma once
// What the composition cases need of the two live effect chains (the track chain and the
// loop-seam chain). The bridge hands in the application's chains; tests hand in fakes.
#include "fx/FXChainSettings.h"

#include <nlohmann/json.hpp>
#include <vector>

class CompositionChains {
 public:
  virtual ~CompositionChains() = default;

  // May be called from a global queue; plug-ins are never loaded on the main thread.
  virtual void applyTrackChain(const std::vector<FXSlotSetting>& slots) = 0;
  virtual void applySeamSlots(const std::vector<FXSlotSetting>& slots, float mix) = 0;

  virtual bool isTrackScoped() const = 0;
  // The slots in use (track-scoped when set, else global).
  virtual std::vector<FXSlotSetting> slots() const = 0;
  // The slots in use with their states captured from the live units.
  virtual std::vector<FXSlotSetting> currentSlotsSnapshot() = 0;
  virtual void adoptCurrentAsTrackChain() = 0;

  // At least one stored seam slot that is not bypassed.
  virtual bool seamIsActive() const = 0;
  virtual std::vector<FXSlotSetting> seamSlotsSnapshot() = 0;
  virtual float seamMix() const = 0;

  virtual nlohmann::json chainStateForJS() const = 0;
  virtual nlohmann::json seamChainStateForJS() const = 0;
};
