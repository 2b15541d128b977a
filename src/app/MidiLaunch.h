#pragma once
// The MIDI input's part of the launch: controllers reach the page once the window is up.
#include <memory>

class MIDIListener;
class WebViewHost;

namespace MidiLaunch {

// Notes and controller changes go to the page as events; the listener starts on the next turn
// and opens the MIDI system off the main thread. The application works without MIDI.
void start(MIDIListener& listener, const std::shared_ptr<std::weak_ptr<WebViewHost>>& view);

}  // namespace MidiLaunch
