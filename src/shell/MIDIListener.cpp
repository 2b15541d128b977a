/*
 * Carries MIDI input from the device's callback to the page's two handlers. Bytes are packed into
 * a word and decoded where they arrive, then the message crosses to the main queue; note-ons go
 * straight to their handler, control changes pass the filter and wait for the next flush. Opening,
 * refreshing and closing the input run on the background queue. The listener's own fields are used
 * on the main thread, and queued work holds alive_ weakly, so it does nothing once the listener is
 * gone.
 */
#include "shell/MIDIListener.h"

#include "platform/devices/MidiInput.h"
#include "platform/devices/SoundGate.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"

namespace {

// The input's ports close in the MIDI system: never on the main thread.
void closeInBackground(std::shared_ptr<MidiInput> input) {
  // The pointer moves into the task, so this reference is dropped there and not by the caller.
  if (input)
    GlobalQueue::async(GlobalQueue::Priority::utility, [input = std::move(input)]() mutable { input.reset(); });
}

}  // namespace

MIDIListener::~MIDIListener() {
  if (rescan_) rescan_->cancel();
  closeInBackground(std::move(input_));
}

std::optional<MIDIListener::Message> MIDIListener::decode(uint32_t word) {
  // The top four bits are the packet type; the group in bits 24-27 is ignored. For 0x20B3074A the
  // type is 2, the status 0xB, the channel 3, the controller 7 and the value 74.
  if ((word >> 28) != 0x2) return std::nullopt;
  int status = int((word >> 20) & 0xF);
  int channel = int((word >> 16) & 0xF);
  int data1 = int((word >> 8) & 0x7F);
  int data2 = int(word & 0x7F);
  // Controllers 120-127 are channel mode messages; a note-on with velocity 0 is a note-off.
  if (status == 0xB && data1 < 120) return Message::controlChange(data1, data2, channel);
  if (status == 0x9 && data2 != 0) return Message::noteOn(data1, data2, channel);
  return std::nullopt;
}

std::optional<uint32_t> MIDIListener::wordFromBytes(const std::vector<unsigned char>& bytes) {
  if (bytes.empty() || bytes[0] < 0x80 || bytes[0] >= 0xF0) return std::nullopt;
  uint32_t data1 = bytes.size() > 1 ? bytes[1] & 0x7Fu : 0;
  // Missing data bytes count as 0, so a note-on cut short gets velocity 0 and decode drops it.
  uint32_t data2 = bytes.size() > 2 ? bytes[2] & 0x7Fu : 0;
  // The bytes B3 07 4A give 0x20B3074A.
  return 0x20000000u | uint32_t(bytes[0]) << 16 | data1 << 8 | data2;
}

bool MIDIListener::passesFilter(int cc, bool learn, std::optional<int64_t> mapped) {
  return learn || (mapped && *mapped == cc);
}

std::string MIDIListener::describe(const std::optional<Message>& message) {
  if (!message) return "nil";
  auto numbers = [&](const char* a, const char* b) {
    return std::string("(") + a + ": " + std::to_string(message->first) + ", " + b + ": " +
           std::to_string(message->second) + ", channel: " + std::to_string(message->channel) + ")";
  };
  if (message->kind == Message::Kind::noteOn) return "noteOn" + numbers("note", "velocity");
  return "controlChange" + numbers("cc", "value");
}

void MIDIListener::start() {
  if (started_) return;
  started_ = true;
  openInBackground();
  // The systems here tell no setup change on their own: sources are looked for again, and an input
  // that a system did not open in time is asked for again.
  std::weak_ptr<bool> alive = alive_;
  rescan_ = MainQueue::repeating(1.0, [this, alive] {
    if (!alive.lock()) return;
    if (!input_) {
      // opening_ keeps a tick from starting a second open while one is still under way.
      if (!opening_ && openAgain_) openInBackground();
      return;
    }
    // Skips this tick while the previous refresh still runs, so slow refreshes do not pile up. The
    // flag is shared with the task, which may finish after the listener has gone.
    if (refreshing_->exchange(true)) return;
    GlobalQueue::async(GlobalQueue::Priority::utility, [input = input_, refreshing = refreshing_] {
      input->refresh();
      refreshing->store(false);
    });
  });
}

void MIDIListener::openInBackground() {
  opening_ = true;
  std::weak_ptr<bool> alive = alive_;
  // Runs on whatever thread the input calls it from. It uses only static functions here and leaves
  // the object alone until the main queue has checked alive.
  auto receiver = [this, alive](const std::vector<unsigned char>& bytes) {
    auto word = wordFromBytes(bytes);
    auto message = word ? decode(*word) : std::nullopt;
    if (!message) return;
    MainQueue::async([this, alive, message = *message] {
      if (alive.lock()) receive(message);
    });
  };
  GlobalQueue::async(GlobalQueue::Priority::utility, [this, alive, receiver] {
    std::string error;
    std::shared_ptr<MidiInput> input = MidiInput::open("TAMBRELIX", "TAMBRELIX In", receiver, &error);
    // Asked again only while a system is left out for not answering: one that is not there at all
    // stays so.
    const bool again =
        !input && (SoundGate::isStuck(SoundGate::System::alsa) || SoundGate::isStuck(SoundGate::System::jack));
    MainQueue::async([this, alive, input = std::move(input), error, again]() mutable {
      // The listener went while the input was opening: nobody is left to own it, so it is closed
      // again.
      if (!alive.lock()) return closeInBackground(std::move(input));
      opening_ = false;
      if (input) {
        input_ = std::move(input);
        return;
      }
      if (!failureLogged_) Log::write("TAMBRELIX: MIDIListener - input port creation failed (" + error + ")");
      failureLogged_ = true;
      openAgain_ = again;
      // Ends the retries for good: started_ stays set, so a later start() does not open anything
      // either.
      if (!again && rescan_) rescan_->cancel();
    });
  });
}

void MIDIListener::setFilter(bool learn, std::optional<int64_t> mapped) {
  ccLearn_ = learn;
  ccMapped_ = mapped;
}

void MIDIListener::receive(const Message& message) {
  if (message.kind == Message::Kind::noteOn) {
    if (onNoteOn) onNoteOn(message.first, message.second, message.channel);
    return;
  }
  queueControlChange(message.first, message.second, message.channel);
}

void MIDIListener::queueControlChange(int cc, int value, int channel) {
  if (!passesFilter(cc, ccLearn_, ccMapped_)) return;
  // One slot per controller and channel, the newest value replacing the older: controller 7 on
  // channel 3 has key 7 + 3 * 256 = 775. Decoded controllers stay below 120, so keys of different
  // channels cannot meet. The filter was applied before this, so changing it does not remove
  // values already waiting.
  pendingCC_[cc + channel * 256] = {cc, value, channel};
  if (ccFlushScheduled_) return;
  ccFlushScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  MainQueue::asyncAfter(flushDelay, [this, alive] {
    if (alive.lock()) flush();
  });
}

void MIDIListener::flush() {
  // Reset before the handlers run, so a change queued from inside one schedules its own flush.
  ccFlushScheduled_ = false;
  auto pending = std::move(pendingCC_);
  // A moved-from map has no guaranteed content, so it is emptied explicitly. The handlers then
  // walk a local map and may queue new changes meanwhile.
  pendingCC_.clear();
  if (!onControlChange) return;
  // Runs in key order, by channel and then controller, not in order of arrival.
  for (const auto& [key, entry] : pending) onControlChange(entry.cc, entry.value, entry.channel);
}
