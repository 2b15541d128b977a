/*
 * Translates the EQ setting between its value type, the DSP unit and two JSON forms. The stored
 * form is strict and throws on a bad band, while the page form starts from the flat setting and
 * overlays the keys it can read. Neither form clamps; ranges are enforced when the values are
 * handed to a unit in apply(). Band order matters, because apply() maps positions to unit bands
 * and fromLegacy() addresses the flat bands by index.
 */
#include "audio/EQSettings.h"

#include "platform/formats/JsonDecode.h"

#include <algorithm>

namespace {

using nlohmann::json;
using Kind = EQBand::Kind;

// The cut kinds name what is removed and the filter types what passes, so loCut becomes a high
// pass and hiCut a low pass.
EQFilterType filterType(Kind kind) {
  switch (kind) {
    case Kind::loCut:
      return EQFilterType::highPass;
    case Kind::lowShelf:
      return EQFilterType::lowShelf;
    case Kind::peak:
      return EQFilterType::parametric;
    case Kind::highShelf:
      return EQFilterType::highShelf;
    case Kind::hiCut:
      return EQFilterType::lowPass;
  }
  // Reached just by a value outside the enumerators, for instance one cast from an integer.
  return EQFilterType::parametric;
}

// Page values: numbers, with booleans counting as 1 and 0.
std::optional<double> pageNumber(const json& band, const char* key) {
  // A missing key and a value of another type, such as a string or null, both give none, which
  // lets fromJSONObject() keep its default.
  auto it = band.find(key);
  if (it == band.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) return it->get<double>();
  return std::nullopt;
}

}  // namespace

std::string EQBand::kindText(Kind kind) {
  switch (kind) {
    case Kind::loCut:
      return "loCut";
    case Kind::lowShelf:
      return "lowShelf";
    case Kind::peak:
      return "peak";
    case Kind::highShelf:
      return "highShelf";
    case Kind::hiCut:
      return "hiCut";
  }
  return "peak";
}

std::optional<EQBand::Kind> EQBand::kindFromText(const std::string& text) {
  // Comparing against kindText() keeps one spelling for both directions. The match is exact:
  // "locut" gives none.
  for (Kind k : {Kind::loCut, Kind::lowShelf, Kind::peak, Kind::highShelf, Kind::hiCut}) {
    if (kindText(k) == text) return k;
  }
  return std::nullopt;
}

json EQBand::toJson() const {
  return json{{"kind", kindText(kind)},
              {"frequency", frequency},
              {"gain", gain},
              {"bandwidth", bandwidth},
              {"enabled", enabled}};
}

EQBand EQBand::fromJson(const json& value) {
  if (!value.is_object()) throw JsonDecode::DecodeError("EQ band is not an object");
  // An explicit null counts as missing. The returned reference points into value, which outlives
  // the call.
  auto required = [&](const char* key) -> const json& {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) throw JsonDecode::DecodeError(std::string("EQ band has no '") + key + "'");
    return *it;
  };
  EQBand band;
  std::string kind;
  JsonDecode::decodeValue(required("kind"), "kind", kind);
  auto parsed = kindFromText(kind);
  if (!parsed) throw JsonDecode::DecodeError("EQ band kind '" + kind + "' is unknown");
  band.kind = *parsed;
  JsonDecode::decodeValue(required("frequency"), "frequency", band.frequency);
  JsonDecode::decodeValue(required("gain"), "gain", band.gain);
  JsonDecode::decodeValue(required("bandwidth"), "bandwidth", band.bandwidth);
  JsonDecode::decodeValue(required("enabled"), "enabled", band.enabled);
  return band;
}

EQSettings EQSettings::flat() {
  return EQSettings{{
      {Kind::loCut, 40, 0, 0.7, false},
      {Kind::lowShelf, 120, 0, 1.0, true},
      {Kind::peak, 400, 0, 1.2, true},
      {Kind::peak, 2500, 0, 1.2, true},
      {Kind::highShelf, 8000, 0, 1.0, true},
      {Kind::hiCut, 16000, 0, 0.7, false},
  }};
}

bool EQSettings::isFlat() const {
  // Gain does not count for a cut band: an enabled loCut at 0 dB already makes the setting not
  // flat. A setting without bands is flat.
  return std::none_of(bands.begin(), bands.end(),
                      [](const EQBand& b) { return b.enabled && (b.isCut() || b.gain != 0); });
}

void EQSettings::apply(EQUnit& unit) const {
  if (unit.numberOfBands() < 6) return;
  // The stored form may hold any number of bands. With four, the unit's bands 4 and 5 keep what
  // they had; bands past the sixth are not sent.
  const size_t count = std::min<size_t>(6, bands.size());
  for (size_t i = 0; i < count; ++i) {
    const EQBand& b = bands[i];
    EQUnitBand u;
    u.filterType = filterType(b.kind);
    // Clamping touches just the unit's copy: 5 Hz is sent as 20 Hz and 15 dB as 12 dB, while the
    // setting keeps its own values.
    u.frequency = float(std::clamp(b.frequency, 20.0, 20000.0));
    u.bandwidth = float(std::clamp(b.bandwidth, 0.05, 5.0));
    u.gain = float(std::clamp(b.gain, -12.0, 12.0));
    // An enabled shelf or peak at 0 dB is bypassed as it would change nothing; a cut band filters
    // whatever its gain.
    u.bypass = !b.enabled || (b.gain == 0 && !b.isCut());
    unit.setBand(uint32_t(i), u);
  }
  unit.setBypass(isFlat());
}

json EQSettings::jsObject() const {
  json list = json::array();
  for (const auto& b : bands) {
    list.push_back(json{
        {"kind", EQBand::kindText(b.kind)}, {"f", b.frequency}, {"g", b.gain}, {"bw", b.bandwidth}, {"on", b.enabled}});
  }
  return json{{"bands", list}};
}

std::optional<EQSettings> EQSettings::fromJSONObject(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("bands");
  if (it == value.end() || !it->is_array()) return std::nullopt;
  if (!std::all_of(it->begin(), it->end(), [](const json& e) { return e.is_object(); })) return std::nullopt;
  // The loop below indexes six elements, so a shorter or longer list is refused whole.
  if (it->size() != 6) return std::nullopt;
  EQSettings settings = flat();
  for (size_t i = 0; i < 6; ++i) {
    const json& element = (*it)[i];
    EQBand& band = settings.bands[i];
    if (auto k = element.find("kind"); k != element.end() && k->is_string()) {
      // An unknown kind text leaves the flat band's kind in place instead of failing the whole
      // setting.
      if (auto kind = EQBand::kindFromText(k->get<std::string>())) band.kind = *kind;
    }
    if (auto f = pageNumber(element, "f")) band.frequency = *f;
    if (auto g = pageNumber(element, "g")) band.gain = *g;
    if (auto bw = pageNumber(element, "bw")) band.bandwidth = *bw;
    // Both true and nonzero numbers enable the band; false and 0 disable it.
    if (auto on = pageNumber(element, "on")) band.enabled = *on != 0;
  }
  return settings;
}

// The three gains go to bands that are enabled in flat(), and the peak moves from 400 to 1000 Hz.
// With all gains 0 the result still counts as flat.
EQSettings EQSettings::fromLegacy(double low, double mid, double high) {
  EQSettings settings = flat();
  settings.bands[1].gain = low;
  settings.bands[2].frequency = 1000;
  settings.bands[2].bandwidth = 1.2;
  settings.bands[2].gain = mid;
  settings.bands[4].gain = high;
  return settings;
}

json EQSettings::toJson() const {
  json list = json::array();
  for (const auto& b : bands) list.push_back(b.toJson());
  return json{{"bands", list}};
}

EQSettings EQSettings::fromJson(const json& value) {
  if (!value.is_object()) throw JsonDecode::DecodeError("EQ settings are not an object");
  auto it = value.find("bands");
  if (it == value.end() || !it->is_array()) throw JsonDecode::DecodeError("EQ settings have no 'bands' array");
  EQSettings settings;
  // One bad band throws out of the loop, so no partly read setting is returned.
  for (const auto& element : *it) settings.bands.push_back(EQBand::fromJson(element));
  return settings;
}
