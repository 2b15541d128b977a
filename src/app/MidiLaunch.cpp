/*
 * Sends MIDI notes and controller changes to the page as events. The window is looked up through
 * the shared holder on each event, so one stored there after start is still found.
 */
#include "app/MidiLaunch.h"

#include "platform/queues/MainQueue.h"
#include "platform/web/WebViewHost.h"
#include "shell/MIDIListener.h"
#include "state/BridgeEvents.h"

#include <nlohmann/json.hpp>

namespace MidiLaunch {

void start(MIDIListener& listener, const std::shared_ptr<std::weak_ptr<WebViewHost>>& view) {
  listener.onNoteOn = [view](int note, int velocity, int channel) {
    BridgeEvents::emit(view->lock(), "midiEvent", {{"note", note}, {"velocity", velocity}, {"channel", channel}});
  };
  listener.onControlChange = [view](int cc, int value, int channel) {
    BridgeEvents::emit(view->lock(), "midiCC", {{"cc", cc}, {"value", value}, {"channel", channel}});
  };
  // The listener is captured by reference and must still exist when the queued start runs.
  MainQueue::async([&listener] { listener.start(); });
}

}  // namespace MidiLaunch
