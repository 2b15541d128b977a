#pragma once
// The musical key and source pitch of a file, and live key listening with its two events
// ("keyListenUpdate", "keyListenNote"). Analyses run off the main thread; no message rejects.
#include "analysis/KeyAnalyzer.h"

#include <nlohmann/json.hpp>

class NativeBridge;

namespace KeyHandlers {

void install(NativeBridge& bridge);

nlohmann::json keyObject(const KeyAnalyzer::Result& result);
// The page's form: the pitch class name without an octave ("A", "Am"), "—" for none.
nlohmann::json sourcePitchObject(const KeyAnalyzer::SourcePitch& pitch);

}  // namespace KeyHandlers
