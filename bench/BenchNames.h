#pragma once
// Sample-library names as vendors ship them, the keys a user types into the search one letter at
// a time, and a temporary folder under TMPDIR that goes with everything in it.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace BenchNames {

inline const std::vector<std::string>& categories() {
  static const std::vector<std::string> words = {
      "Kick",  "Snare",   "HiHat",   "Clap",   "Crash", "Ride",   "Tom",    "Perc",   "Bass",     "Lead",
      "Pad",   "Pluck",   "Vocal",   "Chop",   "FX",    "Riser",  "Impact", "Whoosh", "Ambience", "Foley",
      "Door",  "Glass",   "Metal",   "Water",  "Wind",  "Crowd",  "Engine", "Rain",   "Fire",     "Footstep",
      "Drone", "Texture", "Loop",    "Shaker", "Conga", "Rim",    "Sub",    "Stab",   "Chord",    "Arp",
      "Piano", "Guitar",  "Strings", "Brass",  "Choir", "Cymbal", "Snap",   "Breath", "Hit",      "Sweep"};
  return words;
}

inline const std::vector<std::string>& descriptors() {
  static const std::vector<std::string> words = {
      "Dark",  "Bright", "Dry",  "Wet",  "Long",   "Short", "Soft",    "Hard",    "Punchy",  "Warm",
      "Dusty", "Tight",  "Wide", "Lofi", "Analog", "Tape",  "Vinyl",   "Clean",   "Dirty",   "Deep",
      "Airy",  "Gritty", "Café", "Über", "Straße", "naïve", "déjà",    "Ärger",   "fjörd",   "señal",
      "808",   "909",    "Room", "Hall", "Plate",  "Close", "Distant", "Layered", "Reverse", "Muted"};
  return words;
}

inline std::string pick(std::mt19937& g, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(g)];
}

inline std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// A pack of a vendor: "VND_Dark_Techno_Vol3".
inline std::string packName(std::mt19937& g, int64_t pack) {
  static const char* const vendors[] = {"SM", "LND", "BFX", "Prime", "Zenhiser", "Splice", "Boom", "OST"};
  static const char* const genres[] = {"Techno", "House", "Trap", "Cinematic", "Ambient", "DnB", "Lofi", "Foley"};
  return std::string(vendors[g() % 8]) + "_" + pick(g, descriptors()) + "_" + genres[g() % 8] + "_Vol" +
         std::to_string(pack % 9 + 1);
}

// One file name: prefix, category, descriptors, tempo, key, take, in the pack's separator and case.
inline std::string fileName(std::mt19937& g, const std::string& pack, const std::string& extension) {
  static const char* const keys[] = {"Am", "C#m", "F", "G", "Dm", "E", "Bbm", "Ab"};
  const char* separator = g() % 3 == 0 ? " " : g() % 2 ? "_" : "-";
  std::string name = pack.substr(0, pack.find('_')) + separator + pick(g, categories());
  if (g() % 2) name += separator + pick(g, descriptors());
  if (g() % 3 == 0) name += separator + pick(g, descriptors());
  if (g() % 2) name += separator + std::to_string(g() % 110 + 70) + (g() % 2 ? "bpm" : "BPM");
  if (g() % 3 == 0) name += separator + std::string(keys[g() % 8]);
  name += separator + (g() % 2 ? std::string("0") : std::string()) + std::to_string(g() % 40 + 1);
  if (g() % 4 == 0) name = lower(name);
  return name + "." + extension;
}

// Adds the word's first `letters` prefixes as typed, a character (not a byte) at a time, up to
// `count` keys; a prefix ending in a space is not a key of its own.
inline void typePrefixes(std::vector<std::string>& keys, const std::string& word, size_t letters, size_t count) {
  size_t end = 0;
  while (end < word.size() && letters > 0 && keys.size() < count) {
    ++end;
    while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) ++end;
    --letters;
    if (word[end - 1] != ' ') keys.push_back(word.substr(0, end));
  }
}

// A description as recorders and vendors write them: "Hydrophone under a jetty, Zoom F6, 96 kHz".
inline std::string description(std::mt19937& g) {
  static const std::vector<std::string> sources = {"Hydrophone under a jetty",
                                                   "Contact mic on a railing",
                                                   "Marimba mallets on a radiator",
                                                   "Kalimba through a spring",
                                                   "Granular cloud of a choir",
                                                   "Cowbell in a stairwell",
                                                   "Tabla slap, close",
                                                   "Timpani roll, far",
                                                   "Harp glissando",
                                                   "Sitar drone",
                                                   "Bicycle bell",
                                                   "Thunder over a valley",
                                                   "Ferry horn at dusk",
                                                   "Typewriter carriage",
                                                   "Crickets at night",
                                                   "Kettle whistle"};
  static const std::vector<std::string> gear = {"Zoom F6",       "Sound Devices MixPre", "Tascam DR-40",
                                                "Sony PCM-D100", "Rode NT5 pair",        "Aquarian H2a"};
  std::string text = pick(g, sources) + ", " + pick(g, gear);
  if (g() % 2) text += ", " + std::string(g() % 2 ? "96 kHz" : "48 kHz");
  if (g() % 4 == 0) text += ", " + pick(g, descriptors());
  return text;
}

// Keys typed over words the search was never tuned with: the descriptions' words, instruments no
// name carries, typos of them, and a few of the names' own words in other forms.
inline std::vector<std::string> unseenKeys(size_t count = 200) {
  std::mt19937 g(2027);
  static const std::vector<std::string> words = {
      "hydrophone", "railing", "marimba", "kalimba", "granular", "cowbell",    "tabla",    "timpani", "harp",
      "glissando",  "sitar",   "bicycle", "thunder", "ferry",    "typewriter", "crickets", "kettle",  "stairwell",
      "zoom",       "tascam",  "mixpre",  "khz",     "jetty",    "valley",     "drone",    "choir",   "carriage",
      "dusk",       "spring",  "close",   "far",     "night",    "bells",      "rolls",    "ambient", "foley",
      "vocals",     "stabs",   "sweeps",  "loops",   "bpm",      "vol",        "straße",   "fjörd",   "über"};
  static const std::vector<std::string> typos = {"hydorphone", "marmiba", "cowbel", "timapni", "kalibma", "thudner"};
  static const std::vector<std::string> misses = {"oboe", "didgeridoo", "qanun", "zither", "xq"};
  std::vector<std::string> keys;
  while (keys.size() < count) {
    std::string word;
    const unsigned kind = g() % 20;
    if (kind < 2) {
      word = pick(g, typos);
    } else if (kind < 4) {
      word = pick(g, misses);
    } else if (kind < 6) {
      word = pick(g, words) + " " + lower(pick(g, categories()));
    } else {
      word = pick(g, words);
    }
    typePrefixes(keys, word, g() % 8 + 1, count);
  }
  return keys;
}

// Counts one- and two-character keys (in characters, not bytes).
inline size_t shortKeys(const std::vector<std::string>& keys) {
  size_t n = 0;
  for (const auto& key : keys) {
    size_t characters = 0;
    for (char c : key) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    n += characters <= 2;
  }
  return n;
}

// A fresh folder under ${TMPDIR:-/tmp}, removed with everything in it (a database's -wal and
// -shm included) when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tambrelix-bench-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace BenchNames
