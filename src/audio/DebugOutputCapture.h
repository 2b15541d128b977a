#pragma once
// Diagnostic recordings that cost nothing unless asked for: everything sent to the output
// ("TAMBRELIX_CAPTURE"), each player's raw output ("TAMBRELIX_TAP", see EnginePlayerChain), and
// the rate log written while the capture is on. Start and finish on the main thread; the
// capture writes on the meter's tap thread.
#include "audio/OutputMeter.h"
#include "platform/graph/AudioGraph.h"

#include <optional>
#include <string>

namespace DebugOutputCapture {

// The capture path from "TAMBRELIX_CAPTURE", read at every call.
std::optional<std::string> captureURL();
// The same decision on a given value: trimmed, absolute, standardized, extension wav, caf, aif
// or aiff (any case), an existing parent folder, and neither a folder nor a symbolic link at
// the path itself.
std::optional<std::string> captureURLFrom(const std::optional<std::string>& value);
bool isEnabled();

// Opens the capture once per process when enabled: the engine's main mixer format, 32-bit
// float. Returns the sink that writes to it, for a tap on that engine's main mixer; null when
// not enabled or already started.
OutputMeter::CaptureSink fileSink(AudioGraph& engine);
// The same, fed by the meter's capture sink (the meter must tap `engine`).
void startIfRequested(AudioGraph& engine, OutputMeter& meter);
// Removes the sink and closes the file; the capture cannot start again.
void finish();

// The folder of player tap files from "TAMBRELIX_TAP" (computed once per process), and the
// decision on a given value: trimmed, absolute, an existing folder.
std::optional<std::string> tapDirectory();
std::optional<std::string> tapDirectoryFrom(const std::optional<std::string>& value);
// "tap-<seconds since 1970>-<first 4 characters of the UUID>.caf".
std::string tapFileName(int64_t secondsSince1970, const std::string& uuid);

// A rate in the rate log: the shortest exact decimal with at least one digit after the point.
std::string rateText(double hz);
std::string startLine(double outputIn, double outputOut, double mixerOut);
std::string playLine(double file, double nodeOut, double mixerOut, double device);
std::string setDeviceLine(double outputIn, double mixerOut);

}  // namespace DebugOutputCapture
