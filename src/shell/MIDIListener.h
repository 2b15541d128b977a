#pragma once
// MIDI controllers browse the library: note-ons audition, control changes drive the control the
// page has bound (or is learning). Control changes are thinned to the latest value per
// controller and channel every 8 ms. The MIDI system is opened and its sources looked for off the
// main thread; the rest runs on it.
#include "platform/queues/MainQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MidiInput;

class MIDIListener {
 public:
  struct Message {
    enum class Kind { noteOn, controlChange };
    Kind kind = Kind::noteOn;
    int first = 0;   // note, or controller number
    int second = 0;  // velocity, or value
    int channel = 0;

    static Message noteOn(int note, int velocity, int channel) { return {Kind::noteOn, note, velocity, channel}; }
    static Message controlChange(int cc, int value, int channel) { return {Kind::controlChange, cc, value, channel}; }
    bool operator==(const Message&) const = default;
  };

  MIDIListener() = default;
  ~MIDIListener();

  // One universal MIDI packet word: MIDI 1.0 channel voice messages (type 2) only; note-ons with
  // a velocity and controllers 0-119 are kept, everything else gives none.
  static std::optional<Message> decode(uint32_t word);
  // The word of a MIDI 1.0 message as the system delivers it (status byte first), group 0;
  // none for anything but a channel voice message.
  static std::optional<uint32_t> wordFromBytes(const std::vector<unsigned char>& bytes);
  // A control change reaches the page while learning, or from the bound controller.
  static bool passesFilter(int cc, bool learn, std::optional<int64_t> mapped);
  // The description of a decoded message (or "nil"), as the parse probe prints it.
  static std::string describe(const std::optional<Message>& message);

  std::function<void(int note, int velocity, int channel)> onNoteOn;
  std::function<void(int cc, int value, int channel)> onControlChange;

  // Starts listening to every source once per process, off the main thread: the reason is logged
  // when no MIDI system answers. Sources are looked for again every second, and the input is
  // opened again once a system that did not answer in time answers.
  void start();
  // An input is open.
  bool listening() const { return input_ != nullptr; }
  // The page's "setMidiCCFilter".
  void setFilter(bool learn, std::optional<int64_t> mapped);
  // Main thread: a decoded message from the input.
  void receive(const Message& message);
  void queueControlChange(int cc, int value, int channel);

  static constexpr double flushDelay = 0.008;

 private:
  void flush();
  void openInBackground();
  struct Pending {
    int cc, value, channel;
  };
  std::map<int, Pending> pendingCC_;
  bool ccFlushScheduled_ = false;
  bool ccLearn_ = false;
  std::optional<int64_t> ccMapped_;
  bool started_ = false;
  bool opening_ = false;
  bool failureLogged_ = false;
  bool openAgain_ = false;
  std::shared_ptr<MidiInput> input_;
  std::shared_ptr<std::atomic<bool>> refreshing_ = std::make_shared<std::atomic<bool>>(false);
  MainQueue::Handle rescan_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
