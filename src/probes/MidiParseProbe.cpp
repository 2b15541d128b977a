#include "probes/MidiParseProbe.h"

#include "shell/MIDIListener.h"

#include <cstdio>
#include <optional>
#include <string>

namespace MidiParseProbe {

int run() {
  using Message = MIDIListener::Message;
  int failures = 0;
  auto check = [&](const char* label, const std::optional<Message>& got, const std::optional<Message>& want) {
    if (got == want) {
      std::printf("PASS %s\n", label);
      return;
    }
    ++failures;
    std::printf("FAIL %s got=%s want=%s\n", label, MIDIListener::describe(got).c_str(),
                MIDIListener::describe(want).c_str());
  };
  auto checkBool = [&](const char* label, bool got, bool want) {
    if (got == want) {
      std::printf("PASS %s\n", label);
      return;
    }
    ++failures;
    std::printf("FAIL %s got=%s want=%s\n", label, got ? "true" : "false", want ? "true" : "false");
  };
  struct Row {
    uint32_t word;
    std::optional<Message> expected;
    const char* label;
  };
  const Row rows[] = {
      {0x20B00764, Message::controlChange(7, 100, 0), "M1 CC 7 arvo 100 kanava 0"},
      {0x20B70A40, Message::controlChange(10, 64, 7), "M2 CC 10 arvo 64 kanava 7"},
      {0x20B00100, Message::controlChange(1, 0, 0), "M3 CC arvo 0 ja 127 (rajat)"},
      {0x20B07F7F, std::nullopt, "M3b CC 127 ei ohjain (kanavatila)"},
      {0x20B27710, Message::controlChange(119, 16, 2), "M4 CC 119 viimeinen ohjain"},
      {0x20B07800, std::nullopt, "M5 CC 120 all sound off ohitetaan"},
      {0x20903C64, Message::noteOn(60, 100, 0), "M6 note-on"},
      {0x20903C00, std::nullopt, "M7 note-on velocity 0 = note-off ohitetaan"},
      {0x20803C40, std::nullopt, "M8 note-off ohitetaan"},
      {0x20E00040, std::nullopt, "M9 pitch bend ohitetaan"},
      {0x10B00764, std::nullopt, "M10 ei kanavaviesti (tyyppi 0x1) ohitetaan"},
      {0x209F2440, Message::noteOn(36, 64, 15), "M11 note-on kanava 15"},
  };
  for (const auto& row : rows) check(row.label, MIDIListener::decode(row.word), row.expected);
  checkBool("F1 ei mappausta eika oppimista: CC pudotetaan", MIDIListener::passesFilter(7, false, std::nullopt), false);
  checkBool("F2 mapattu CC valitetaan", MIDIListener::passesFilter(7, false, 7), true);
  checkBool("F3 toinen CC pudotetaan", MIDIListener::passesFilter(8, false, 7), false);
  checkBool("F4 oppiminen: mika tahansa CC valitetaan", MIDIListener::passesFilter(42, true, std::nullopt), true);
  checkBool("F5 oppiminen + mapattu: kaikki CC:t", MIDIListener::passesFilter(8, true, 7), true);
  if (failures == 0)
    std::printf("midi-parse-probe: PASS\n");
  else
    std::printf("midi-parse-probe: FAIL %d\n", failures);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace MidiParseProbe
