#pragma once
// One clip of the mix or of a soundstack: a range of an audio file placed on the mix timeline
// with its own level, stereo position, mute and solo switches and fades.
// The stored form (mixtracks.json, soundstack files, sessions) lists the fields in declaration
// order; the page form carries 12 keys and no "pan".
#include "platform/files/Expected.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct MixTrack {
  std::string id;             // distinct within one mix; a new UUID when read without one
  std::string path;           // absolute path of the clip's source file
  std::string displayName;    // the last path component when read without one
  double trimStart = 0;       // seconds in the source
  double trimEnd = 0;         // seconds in the source
  double sourceDuration = 0;  // trimEnd when read without one
  double offsetSeconds = 0;   // start on the mix timeline; below 0 counts as 0
  double gain = 1.0;          // linear; below 0 counts as 0, held at most maxGain
  double pan = 0;             // -1 left ... +1 right, clamped when read
  bool muted = false;
  bool soloed = false;
  std::optional<std::vector<double>> fadeCurve;  // flat time, gain, time, gain, ... in source time
  double fadeInSeconds = 0;                      // 0 or less: no fade
  double fadeOutSeconds = 0;
  std::optional<double> selectionStart;
  std::optional<double> selectionEnd;

  // +24 dB, the most the page's level control gives; beyond float range a mix would be inf/NaN.
  static constexpr double maxGain = 15.848931924611133;

  bool operator==(const MixTrack&) const = default;

  // Throws JsonDecode::DecodeError for a missing path or a wrongly typed value.
  static MixTrack fromStoredJson(const nlohmann::json& value);
  // Keys in declaration order.
  nlohmann::ordered_json toStoredJson() const;
  nlohmann::json toJSONObject() const;

  // Heard in a mix where anySoloed tells whether any clip is soloed.
  bool isAudible(bool anySoloed) const { return !muted && (soloed || !anySoloed); }
  // The player volume and pan the mixdown and the preview give the clip.
  double playerVolume(bool anySoloed) const { return isAudible(anySoloed) && gain > 0 ? clampedGain() : 0; }
  double clampedGain() const { return gain > maxGain ? maxGain : gain; }
  double clampedPan() const { return pan < -1 ? -1 : pan > 1 ? 1 : pan; }

  static bool anySoloed(const std::vector<MixTrack>& tracks);
  // Gives each repeat of an earlier clip's id a new UUID: clips are removed and changed by id.
  static void makeIdsDistinct(std::vector<MixTrack>& tracks);
  // A whole stored-form array with distinct ids; throws DecodeError when it is not an array or
  // any track fails.
  static std::vector<MixTrack> arrayFromStoredJson(const nlohmann::json& value);
  static nlohmann::ordered_json arrayToStoredJson(const std::vector<MixTrack>& tracks);
  // The pretty-printed file text of a stored-form array; a failure when a number is not finite,
  // since JSON cannot carry it.
  static Expected<std::string> encodeArray(const std::vector<MixTrack>& tracks);
};
