/*
 * Checks pitch detection first as a whole, with sourcePitch on synthesised tones, chords and
 * unusable signals, and then in its parts: templateMatch, detectPitch and harmonicRatio. A result
 * carries a kind, a pitch class counted from 0 for C, a MIDI number, a minor flag and a
 * confidence. The single tones must come back as notes in their true octave. The minor chords are
 * answered by the template match, which knows pitch classes but no octaves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Synth.h"
#include "analysis/KeyAnalyzer.h"

using KeyAnalyzer::SourcePitch;
using Kind = KeyAnalyzer::SourcePitch::Kind;

TEST(SourcePitch, HarmonicTonesFrom55To1760HzAreNotesWithinTenCents) {
  const double rate = 48000;
  // A1 … A6 and some between; the detected MIDI number must lie within 0.1 of the true one.
  const double frequencies[] = {55.0, 82.41, 110.0, 146.83, 220.0, 329.63, 440.0, 659.26, 880.0, 1318.5, 1760.0};
  for (double hz : frequencies) {
    SCOPED_TRACE(hz);
    const auto signal = Synth::tone(rate, hz, 2.0, 6);
    const SourcePitch result = KeyAnalyzer::sourcePitch(signal, rate);
    // 55 Hz is three octaves below 440 Hz, so its MIDI number is 69 − 36 = 33, again pitch class
    // 9.
    const double midi = 12.0 * std::log2(hz / 440.0) + 69.0;
    EXPECT_EQ(result.kind, Kind::note);
    EXPECT_EQ(result.pitchClass, KeyAnalyzer::pitchClassOf(midi));
    EXPECT_NEAR(result.midi, midi, 0.1);
    EXPECT_GE(result.confidence, 0.9);
  }
}

TEST(SourcePitch, PureSineIsA4WithFullConfidence) {
  const auto signal = Synth::tone(48000, 440, 3.0, 1);
  const SourcePitch result = KeyAnalyzer::sourcePitch(signal, 48000);
  EXPECT_EQ(result.kind, Kind::note);
  // 69 mod 12 is 9, the class of A, and 69 / 12 − 1 in whole numbers gives octave 4.
  EXPECT_EQ(result.pitchClass, 9);
  EXPECT_NEAR(result.midi, 69.0, 0.02);
  EXPECT_EQ(result.name(), "A4");
  EXPECT_DOUBLE_EQ(result.confidence, 1.0);
}

TEST(SourcePitch, UnusableSignalsGiveNone) {
  struct Case {
    const char* name;
    std::vector<float> samples;
  };
  const Case cases[] = {
      {"too short", Synth::tone(48000, 440, 4095.0 / 48000)},
      {"peak at 0.001", Synth::tone(48000, 440, 1.0, 1, 0.001)},
      {"white noise", Synth::noise(96000, 0.5, 7)},
      {"silence", std::vector<float>(48000, 0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SourcePitch result = KeyAnalyzer::sourcePitch(c.samples, 48000);
    EXPECT_EQ(result.kind, Kind::none);
    // −1 keeps a missing pitch apart from class 0, which is C.
    EXPECT_EQ(result.pitchClass, -1);
    EXPECT_EQ(result.confidence, 0.0);
    EXPECT_EQ(result.name(), "\u2014");
  }
}

// A major triad shares a fundamental two octaves down (4:5:6) and is voted a note; minor
// triads have none above 40 Hz and fall to the chord templates.
TEST(SourcePitch, ChordsFallToTemplates) {
  const double rate = 48000;
  struct Case {
    std::vector<double> midis;
    Kind kind;
    int pc;
    bool minor;
  };
  // The notes of a minor triad stand close to 10:12:15, so the fundamental they share is a tenth
  // of the root: about 22 Hz for the A3 of the first case, too low to be voted a note.
  const Case cases[] = {
      {{57, 60, 64}, Kind::chord, 9, true},
      {{60, 63, 67}, Kind::chord, 0, true},
      {{54, 57, 61}, Kind::chord, 6, true},
  };
  for (const Case& c : cases) {
    const auto signal = Synth::chord(rate, c.midis, 2.0);
    const SourcePitch result = KeyAnalyzer::sourcePitch(signal, rate);
    EXPECT_EQ(result.kind, c.kind) << c.pc;
    EXPECT_EQ(result.pitchClass, c.pc);
    EXPECT_EQ(result.minor, c.minor);
    // A template result has no octave of its own, so its MIDI number is the class counted up from
    // 60. The A minor chord built on 57 therefore reports 69.
    EXPECT_EQ(result.midi, c.pc + 60);
  }
}

TEST(SourcePitch, TemplateMatchOfChromaVectors) {
  struct Case {
    const char* name;
    std::vector<int> classes;
    Kind kind;
    int pc;
    bool minor;
  };
  const Case cases[] = {
      {"C E G", {0, 4, 7}, Kind::chord, 0, false},
      {"C D# G", {0, 3, 7}, Kind::chord, 0, true},
      {"A alone", {9}, Kind::note, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyAnalyzer::Chroma chroma{};
    // The listed classes get weight 1 and the others stay 0, so each chroma has the exact shape of
    // its template and the confidence is full.
    for (int pc : c.classes) chroma[static_cast<size_t>(pc)] = 1;
    const SourcePitch result = KeyAnalyzer::templateMatch(chroma);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.pitchClass, c.pc);
    EXPECT_EQ(result.minor, c.minor);
    EXPECT_EQ(result.midi, c.pc + 60);
    EXPECT_DOUBLE_EQ(result.confidence, 1.0);
  }
  // A chroma of zeros has no best template and must give none, not a C by default.
  EXPECT_EQ(KeyAnalyzer::templateMatch(KeyAnalyzer::Chroma{}).kind, Kind::none);
}

TEST(SourcePitch, DetectorNeedsRoomForTheLongestLag) {
  const double rate = 48000;
  const auto signal = Synth::tone(rate, 440, 1.0, 1);
  const std::span<const float> all(signal);
  const size_t maxLag = 1200;  // 48000 / 40
  // Past the fade-in, so the tone is steady.
  EXPECT_FALSE(KeyAnalyzer::detectPitch(all.subspan(2000, maxLag + 256), rate, 40, 2000, 0.15f).has_value());
  // The detector needs 257 samples beyond the longest lag: 1456 samples are refused above, 1457
  // are enough.
  const auto found = KeyAnalyzer::detectPitch(all.subspan(2000, maxLag + 257), rate, 40, 2000, 0.15f);
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(found->hz, 440.0, 0.5);
  EXPECT_GT(found->clarity, 0.95);
}

TEST(SourcePitch, HarmonicRatioNeedsPowerOfTwoLength) {
  const auto signal = Synth::tone(48000, 440, 0.2, 4);
  const std::span<const float> all(signal);
  EXPECT_EQ(KeyAnalyzer::harmonicRatio(all.first(1000), 48000, 440), 0.0);
  EXPECT_EQ(KeyAnalyzer::harmonicRatio(all.first(3000), 48000, 440), 0.0);
  EXPECT_EQ(KeyAnalyzer::harmonicRatio(all.first(4096), 48000, 6000), 0.0);
  EXPECT_GT(KeyAnalyzer::harmonicRatio(all.first(4096), 48000, 440), 0.9);
  // Bins are 48000 / 4096 ≈ 11.7 Hz wide. The multiples of 310 Hz miss the partials at 440, 880,
  // 1320 and 1760 Hz by 50 Hz or more, over four bins, so little energy is counted as harmonic.
  EXPECT_LT(KeyAnalyzer::harmonicRatio(all.first(4096), 48000, 310), 0.2);
}

TEST(SourcePitch, NamesAndKindTexts) {
  // The octave comes from the rounded MIDI number: 59.7 counts as 60, which is C4, while
  // truncating to 59 would land in octave 3.
  SourcePitch note{Kind::note, 0, 59.7, false, 1};
  // A chord is named by class and mode alone; the 69 must not add an octave.
  SourcePitch chord{Kind::chord, 9, 69, true, 1};
  EXPECT_EQ(note.name(), "C4");
  EXPECT_EQ(chord.name(), "Am");
  EXPECT_EQ(SourcePitch::kindText(Kind::chord), "chord");
  EXPECT_EQ(SourcePitch::kindFromText("note"), Kind::note);
  // The lookup respects case, and an unknown text gives no value instead of Kind::none.
  EXPECT_FALSE(SourcePitch::kindFromText("Note").has_value());
}
