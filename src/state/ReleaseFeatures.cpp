/*
 * Builds a JSON object of four false flags; nlohmann turns string-first pairs into keys.
 */
#include "state/ReleaseFeatures.h"

namespace ReleaseFeatures {

nlohmann::json forJS() { return {{"preview", false}, {"soundstack", false}, {"commons", false}, {"online", false}}; }

}  // namespace ReleaseFeatures
