// Search as you type on a library of 500,000 rows with realistic names: for a fixed, seeded set
// of 200 prefixes of 1-6 characters (the commonest among them), the capped count and the first
// page of 200 by name, as the page asks for them on every key. Prints p50/p99 beside the first
// page without a search, and the fill rate. Goals: p99 <= 5 ms, fill >= 100,000 rows/s.
#include "BenchSupport.h"
#include "library/LibraryDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const words[] = {
    "kick",  "snare",    "hat",   "clap",  "crash",  "ride",   "tom",    "perc",     "bass",      "lead",   "pad",
    "pluck", "vocal",    "chop",  "fx",    "riser",  "impact", "whoosh", "ambience", "foley",     "door",   "glass",
    "metal", "water",    "wind",  "crowd", "engine", "rain",   "fire",   "footstep", "explosion", "drone",  "texture",
    "loop",  "one-shot", "tape",  "vinyl", "analog", "synth",  "piano",  "guitar",   "strings",   "brass",  "choir",
    "room",  "hall",     "dry",   "wet",   "long",   "short",  "soft",   "hard",     "dark",      "bright", "Café",
    "Über",  "Straße",   "naïve", "déjà",  "Ärger",  "été",    "fjörd",  "señal",    "ñandú"};
const char* const formats[] = {"wav", "aif", "flac", "mp3"};

std::string pick(std::mt19937& g, size_t n) { return words[std::uniform_int_distribution<size_t>(0, n - 1)(g)]; }

std::vector<LibraryDatabase::Row> rows(int64_t count) {
  std::mt19937 g(7);
  const size_t n = sizeof words / sizeof *words;
  std::vector<LibraryDatabase::Row> out;
  out.reserve(size_t(count));
  for (int64_t i = 0; i < count; ++i) {
    LibraryDatabase::Row row;
    std::string name = pick(g, n);
    if (g() % 2) name += " " + pick(g, n);
    if (g() % 3) name += " " + std::to_string(g() % 180 + 60) + "bpm";
    name += g() % 2 ? " take " + std::to_string(g() % 12 + 1) : " v" + std::to_string(g() % 5 + 1);
    if (g() % 4 == 0) name += " " + std::to_string(i);
    const std::string format = formats[g() % 4];
    row.name = name + "." + format;
    row.folderName = "Bench";
    row.path = "/bench/pack " + std::to_string(i / 500) + "/" + std::to_string(i) + " " + row.name;
    row.format = format;
    row.sizeBytes = int64_t(g() % 5000000) + 1000;
    row.duration = double(g() % 6000) / 100.0;
    row.sampleRate = g() % 2 ? 44100 : 48000;
    row.bitDepth = 24;
    row.channels = 2;
    row.modifiedAt = 1.7e9 + double(i);
    row.metadataLoaded = true;
    out.push_back(std::move(row));
  }
  return out;
}

// 200 prefixes: the 20 commonest 1-3 character starts of words in the names, then seeded
// random prefixes of 1-6 characters of random words.
std::vector<std::string> prefixes() {
  std::mt19937 g(11);
  const size_t n = sizeof words / sizeof *words;
  std::vector<std::string> out = {"k",   "s",   "b",   "p",   "t",   "ta",  "ki",  "sn",  "lo",  "ba",
                                  "tak", "kic", "sna", "loo", "bas", "pad", "per", "amb", "wav", "bpm"};
  while (out.size() < 200) {
    std::string word = pick(g, n);
    // A prefix of whole characters, as typed.
    size_t characters = g() % 6 + 1, end = 0;
    while (end < word.size() && characters > 0) {
      ++end;
      while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) ++end;
      --characters;
    }
    out.push_back(word.substr(0, end));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t count = argc > 1 ? std::atoll(argv[1]) : 500000;
  auto db = LibraryDatabase::temporary();
  if (!db) {
    std::puts("LibraryBench: no database");
    return 1;
  }
  db->removeAll();
  db->addFolder("Bench", "/bench");
  const auto all = rows(count);
  const double fill = BenchSupport::bestOf(1, [&] {
    for (size_t start = 0; start < all.size(); start += 5000) {
      std::vector<LibraryDatabase::Row> batch(all.begin() + long(start),
                                              all.begin() + long(std::min(all.size(), start + 5000)));
      db->insert(batch);
    }
  });
  std::printf("fill:                 %lld rows in %.2f s = %.0f rows/s (goal >= 100000)\n",
              static_cast<long long>(count), fill, double(count) / fill);

  LibraryDatabase::Query base;
  const double firstPage = BenchSupport::bestOf(20, [&] { db->page(base); });
  std::vector<double> times;
  std::vector<std::pair<double, std::string>> slowest;
  for (const auto& prefix : prefixes()) {
    LibraryDatabase::Query q;
    q.search = prefix;
    times.push_back(BenchSupport::bestOf(1, [&] {
      db->count(q, 10000);
      db->page(q);
    }));
    slowest.emplace_back(times.back(), prefix);
  }
  std::sort(slowest.rbegin(), slowest.rend());
  std::printf("first page, no search: %7.2f ms (reference)\n", firstPage * 1000);
  std::printf("search as you type:    p50 %7.2f ms  p99 %7.2f ms (goal p99 <= 5 ms)\n",
              BenchSupport::percentile(times, 0.5) * 1000, BenchSupport::percentile(times, 0.99) * 1000);
  std::printf("slowest:");
  for (size_t i = 0; i < 5 && i < slowest.size(); ++i) {
    std::printf(" \"%s\" %.1f ms", slowest[i].second.c_str(), slowest[i].first * 1000);
  }
  std::printf("\n");
  db->removeAll();
  return 0;
}
