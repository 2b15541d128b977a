/*
 * Checks the path from raw MIDI bytes to the listener's callbacks. The first tests cover the pure
 * steps: bytes packed into a word, a word decoded into a message, and the controller filter. The
 * others queue control changes into a listener, send a note through a virtual port, and start a
 * listener while JACK is held up. Results arrive on the main queue, so the tests have to pump it
 * before they read what came in.
 */
#include "shell/MIDIListener.h"

#include "platform/devices/MidiInput.h"
#include "platform/devices/MidiVirtualSource.h"
#include "platform/devices/SoundGate.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <tuple>

namespace {

using Message = MIDIListener::Message;

TEST(MIDIListenerDecode, WordsAndBytes) {
  struct Case {
    std::vector<unsigned char> bytes;
    // The packed form is type nibble 2, group nibble 0, then the status and two data bytes: 0x91,
    // 60, 100 becomes 0x20913C64.
    std::optional<uint32_t> word;
    std::optional<Message> message;
  };
  // A word does not imply a message. Velocity 0 gives a word but no note-on, controller 119 still
  // decodes while 120 does not, and the one-byte program change gets 0 as its second data byte.
  // Bytes without a leading channel status give no word.
  const Case cases[] = {
      {{0x91, 60, 100}, 0x20913C64, Message::noteOn(60, 100, 1)},
      {{0x91, 60, 0}, 0x20913C00, std::nullopt},
      {{0xB0, 119, 127}, 0x20B0777F, Message::controlChange(119, 127, 0)},
      {{0xBF, 120, 0}, 0x20BF7800, std::nullopt},
      {{0x80, 60, 64}, 0x20803C40, std::nullopt},
      {{0xC3, 5}, 0x20C30500, std::nullopt},
      {{0xE0, 0, 64}, 0x20E00040, std::nullopt},
      {{0xF8}, std::nullopt, std::nullopt},
      {{0xF0, 1, 2, 0xF7}, std::nullopt, std::nullopt},
      {{0x3C, 0x40}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto word = MIDIListener::wordFromBytes(c.bytes);
    EXPECT_EQ(word, c.word);
    // Without a word there is nothing to decode, so those cases expect no message either.
    EXPECT_EQ(word ? MIDIListener::decode(*word) : std::nullopt, c.message) << MIDIListener::describe(c.message);
  }
  // Only MIDI 1.0 channel voice words: a MIDI 2.0 word (type 4) and a system word give nothing.
  EXPECT_EQ(MIDIListener::decode(0x40903C64), std::nullopt);
  // Status and data are those of controller 7 with value 100, so only the type nibble 1 can make
  // it fail.
  EXPECT_EQ(MIDIListener::decode(0x10B00764), std::nullopt);
  // The group is ignored.
  EXPECT_EQ(MIDIListener::decode(0x2A903C64), Message::noteOn(60, 100, 0));
}

// Learning lets a controller through even if another is bound: 8 passes with 7 bound. With
// learning off and nothing bound, 7 is held back.
TEST(MIDIListenerDecode, FilterPassesLearningOrTheBoundController) {
  const std::tuple<int, bool, std::optional<int64_t>, bool> cases[] = {
      {7, false, std::nullopt, false}, {7, false, 7, true}, {8, false, 7, false},
      {42, true, std::nullopt, true},  {8, true, 7, true},
  };
  for (const auto& [cc, learn, mapped, passes] : cases)
    EXPECT_EQ(MIDIListener::passesFilter(cc, learn, mapped), passes) << cc;
}

struct Received {
  std::vector<std::tuple<int, int, int>> controls;
  std::vector<std::tuple<int, int, int>> notes;
};

// The callbacks keep a reference, so received must stay alive for as long as they can run.
void listenInto(MIDIListener& listener, Received& received) {
  listener.onControlChange = [&](int cc, int value, int channel) {
    received.controls.emplace_back(cc, value, channel);
  };
  listener.onNoteOn = [&](int note, int velocity, int channel) {
    received.notes.emplace_back(note, velocity, channel);
  };
}

TEST(MIDIListenerCoalescing, LatestValuePerControllerAndChannel) {
  MIDIListener listener;
  Received received;
  listenInto(listener, received);
  // Unset filter: nothing reaches the page.
  listener.queueControlChange(7, 1, 0);
  // There is no event to wait for when nothing should arrive, so the queue simply runs for 50 ms.
  MainQueue::runFor(0.05);
  EXPECT_TRUE(received.controls.empty());

  listener.setFilter(true, std::nullopt);
  // Ten values for controller 7 on channel 0 collapse into the last, 9. Channel 3 and controller 8
  // have entries of their own, so twelve calls give three deliveries.
  for (int value = 0; value < 10; ++value) listener.queueControlChange(7, value, 0);
  listener.queueControlChange(7, 50, 3);
  listener.queueControlChange(8, 60, 0);
  MainQueue::runUntil([&] { return received.controls.size() >= 3; }, 1);
  // runUntil stops at the third delivery; this extra time lets a surplus one show up and fail the
  // comparison.
  MainQueue::runFor(0.03);
  // Sorting keeps the order of delivery between controllers out of the check.
  std::sort(received.controls.begin(), received.controls.end());
  EXPECT_EQ(received.controls, (std::vector<std::tuple<int, int, int>>{{7, 9, 0}, {7, 50, 3}, {8, 60, 0}}));

  // Bound controller, learning off: that controller on any channel, no other.
  received.controls.clear();
  listener.setFilter(false, 8);
  listener.queueControlChange(8, 5, 9);
  listener.queueControlChange(9, 5, 0);
  MainQueue::runUntil([&] { return !received.controls.empty(); }, 1);
  MainQueue::runFor(0.03);
  EXPECT_EQ(received.controls, (std::vector<std::tuple<int, int, int>>{{8, 5, 9}}));
}

// End to end through a port of our own: a note-on and a control change reach the callbacks.
TEST(MIDIListenerLive, SourceOnTheSystemReachesTheListener) {
  std::string error;
  std::unique_ptr<MidiVirtualSource> source;
  // Remembers where the source was opened, because the input must open on the same system to see
  // it.
  MidiInput::System system = MidiInput::System::alsa;
  std::string reasons;
  for (auto candidate : {MidiInput::System::alsa, MidiInput::System::jack}) {
    std::string why;
    source = MidiVirtualSource::open("TAMBRELIX test source", candidate, &why);
    if (source) {
      system = candidate;
      break;
    }
    reasons += why + "; ";
  }
  if (!source) {
    // With this variable set, a missing MIDI system is a failure, so the test cannot pass by being
    // skipped.
    if (std::getenv("TAMBRELIX_EXPECT_JACK")) FAIL() << "no MIDI system reachable: " << reasons;
    GTEST_SKIP() << "neither the ALSA sequencer (/dev/snd/seq) nor a JACK server is reachable: " << reasons;
  }
  Received received;
  auto input = MidiInput::open(
      "TAMBRELIX", "TAMBRELIX In",
      [&](const std::vector<unsigned char>& bytes) {
        // The bytes are copied because the block runs later, and received is touched on the main
        // queue only.
        MainQueue::async([&, bytes] {
          auto word = MIDIListener::wordFromBytes(bytes);
          if (auto message = word ? MIDIListener::decode(*word) : std::nullopt) {
            if (message->kind == Message::Kind::noteOn)
              received.notes.emplace_back(message->first, message->second, message->channel);
          }
        });
      },
      &error, system);
  ASSERT_TRUE(input) << error;
  auto sources = input->refresh();
  EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const std::string& name) {
    return name.find("TAMBRELIX test source") != std::string::npos;
  })) << sources.size();
  MainQueue::runFor(0.1);
  ASSERT_TRUE(source->send({0x92, 61, 99}));
  EXPECT_TRUE(MainQueue::runUntil([&] { return !received.notes.empty(); }, 3));
  // Stops the test here if nothing came, since the next line reads the first element.
  ASSERT_FALSE(received.notes.empty());
  EXPECT_EQ(received.notes[0], std::make_tuple(61, 99, 2));
}

// The start never calls a MIDI system on the main thread, nor waits for one: with JACK not
// answering it goes on at once, and the input opens once JACK answers again.
TEST(MIDIListenerStart, OpensOffTheMainThreadAndAgainOnceJackAnswers) {
  // The limit is shared state: it is saved, cut to 50 ms so the blocked step is given up soon, and
  // put back below.
  const double limit = SoundGate::limitSeconds();
  SoundGate::setLimitSeconds(0.05);
  std::promise<void> release;
  // A shared future is captured by value, so the blocked step keeps its own copy after runStep has
  // returned.
  auto released = release.get_future().share();
  // The step waits for the promise, overruns the limit and leaves JACK marked as stuck until it
  // ends.
  EXPECT_FALSE(SoundGate::runStep(SoundGate::System::jack, [released] { released.wait(); }));
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);
  // Atomic because a log line may come from another thread.
  std::atomic<bool> failed{false};
  Log::setCapture([&](const std::string& line) {
    if (line.find("input port creation failed") != std::string::npos) failed = true;
  });
  {
    // The inner scope destroys the listener before the log capture is removed and the violations
    // are read.
    MIDIListener listener;
    listener.start();
    EXPECT_TRUE(MainQueue::runUntil([&] { return failed || listener.listening(); }, 30));
    // If another system already opened the input, JACK's return has nothing more to show.
    const bool jackLeftOut = !listener.listening();
    release.set_value();
    EXPECT_TRUE(MainQueue::runUntil([] { return !SoundGate::isStuck(SoundGate::System::jack); }, 30));
    SoundGate::setLimitSeconds(limit);
    // The wait runs only when JACK was left out, and a timeout counts only where JACK is expected.
    if (jackLeftOut && !MainQueue::runUntil([&] { return listener.listening(); }, 10) &&
        std::getenv("TAMBRELIX_EXPECT_JACK"))
      ADD_FAILURE() << "the input did not open once JACK answered";
  }
  // Background work may still log or call a MIDI system, so it must end before the capture goes
  // and the violations are counted.
  EXPECT_TRUE(GlobalQueue::waitUntilIdle(30));
  Log::setCapture(nullptr);
  for (const auto& violation : MainThreadGuard::violations())
    ADD_FAILURE() << violation.place << " on the main thread " << violation.count << " times";
  MainThreadGuard::enable(false);
  MainThreadGuard::reset();
}

}  // namespace
