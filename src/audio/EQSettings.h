#pragma once
// The six-band equaliser setting of a sound: its value type, neutral default, flatness test,
// how it drives an EQ unit, and its stored and page JSON forms. Values; any thread.
#include "platform/dsp/EQUnit.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

struct EQBand {
  enum class Kind { loCut, lowShelf, peak, highShelf, hiCut };

  Kind kind = Kind::peak;
  double frequency = 1000;  // Hz
  double gain = 0;          // dB
  double bandwidth = 1;     // octaves
  bool enabled = true;

  bool operator==(const EQBand&) const = default;
  bool isCut() const { return kind == Kind::loCut || kind == Kind::hiCut; }

  static std::string kindText(Kind kind);
  static std::optional<Kind> kindFromText(const std::string& text);

  // Stored form: {"kind", "frequency", "gain", "bandwidth", "enabled"}, all required.
  nlohmann::json toJson() const;
  static EQBand fromJson(const nlohmann::json& value);  // throws JsonDecode::DecodeError
};

struct EQSettings {
  std::vector<EQBand> bands;

  bool operator==(const EQSettings&) const = default;

  // loCut 40 Hz (off), lowShelf 120 Hz, peak 400 Hz, peak 2500 Hz, highShelf 8000 Hz, hiCut 16 kHz (off).
  static EQSettings flat();
  // No enabled cut band and no enabled band with a gain other than exactly 0.
  bool isFlat() const;
  // Sets the unit's first six bands (clamped) and its bypass; a unit of fewer than six bands
  // is left unchanged.
  void apply(EQUnit& unit) const;

  // Page form {"bands": [{"kind", "f", "g", "bw", "on"}, ...]}, every band, unclamped.
  nlohmann::json jsObject() const;
  // From the page form: none unless a dictionary whose "bands" is an array of exactly six
  // dictionaries; missing or mistyped band keys keep the flat band's value.
  static std::optional<EQSettings> fromJSONObject(const nlohmann::json& value);
  // The former three-knob EQ: low shelf, mid peak at 1 kHz, high shelf gains in dB.
  static EQSettings fromLegacy(double low, double mid, double high);

  // Stored form {"bands": [...]}: strict, any number of bands, nothing clamped.
  nlohmann::json toJson() const;
  static EQSettings fromJson(const nlohmann::json& value);  // throws JsonDecode::DecodeError
};
