#pragma once
// "--midi-parse-probe": the MIDI decoder and the control-change filter, without any device.
namespace MidiParseProbe {
int run();
}
