/*
 * Fills a library database with synthetic rows and measures how quickly it can be read back. run
 * works on a temporary database: it writes the rows, times a series of queries against fixed
 * budgets, checks that overlapping pages agree and returns 1 if a budget or that check fails. fill
 * writes the same kind of rows into the standard database and times nothing. Both go through
 * writeRows and syntheticRow, so apart from the modification time the data depends on the row
 * index and the metadata flag alone.
 */
#include "probes/LibraryDatabaseBenchmarkProbe.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <locale>

#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "probes/support/ProbeSupport.h"

namespace LibraryDatabaseBenchmark {
namespace {

const char* const words[] = {"Explosion", "Footstep", "Ambience", "Whoosh", "Impact", "Door", "Glass",
                             "Metal",     "Water",    "Wind",     "Crowd",  "Engine", "Rain", "Fire"};
const char* const formats[] = {"WAV", "AIFF", "MP3", "FLAC"};
const struct {
  double rate;
  int bits;
} pairs[] = {{44100, 16}, {48000, 24}, {96000, 32}};

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

std::string lowercase(std::string text) {
  for (char& c : text) c = char(std::tolower(uint8_t(c)));
  return text;
}

// Digits grouped as the user's locale groups them.
std::string grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string separator;
  // std::locale("") throws when the environment names a locale the system lacks; the digits are
  // then left ungrouped.
  try {
    static const std::locale user("");
    const auto& punct = std::use_facet<std::numpunct<char>>(user);
    if (!punct.grouping().empty() && punct.grouping()[0] > 0) separator = punct.thousands_sep();
  } catch (...) {
  }
  if (!separator.empty()) {
    // Inserting from the right keeps the remaining, smaller positions valid. With a comma as
    // separator, 1234567 is cut at 4 and then at 1, giving 1,234,567.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), separator);
  }
  return (value < 0 ? "-" : "") + digits;
}

// The index picks each value by remainder: row 15 becomes "Footstep 15 take2.flac" with 1.5 s,
// 44100 Hz and 16 bits. Names can repeat over many rows, but the path contains the index itself
// and stays unique.
LibraryDatabase::Row syntheticRow(int64_t i, bool metadataLoaded) {
  LibraryDatabase::Row row;
  std::string format = formats[i % 4];
  row.name = std::string(words[i % 14]) + " " + std::to_string(i % 997) + " take" + std::to_string(i % 13) + "." +
             lowercase(format);
  row.path = "/bench/" + std::to_string(i) + "/" + row.name;
  row.folderName = "Bench";
  row.format = format;
  row.sizeBytes = (i % 5000000) + 100000;
  row.duration = double(i % 600) / 10.0;
  row.sampleRate = pairs[i % 3].rate;
  row.bitDepth = pairs[i % 3].bits;
  row.channels = 2;
  row.modifiedAt = now();
  row.metadataLoaded = metadataLoaded;
  return row;
}

// Inserts in batches of at most 5000, so only one batch of rows is held here at a time: 12000 rows
// go in as 5000, 5000 and 2000. A count of zero or less inserts nothing.
void writeRows(LibraryDatabase& db, int64_t count, bool metadataLoaded) {
  for (int64_t start = 0; start < count; start += 5000) {
    std::vector<LibraryDatabase::Row> batch;
    int64_t end = std::min(count, start + 5000);
    batch.reserve(size_t(end - start));
    for (int64_t i = start; i < end; ++i) batch.push_back(syntheticRow(i, metadataLoaded));
    db.insert(batch);
  }
}

using ProbeSupport::format;

// Pads to at least `width` user-visible characters (labels hold UTF-8 letters).
std::string padded(const std::string& label, size_t width) {
  size_t visible = 0;
  // UTF-8 continuation bytes have the top bits 10 and are not counted, so "ä" takes one column
  // although it is two bytes. A printf field width would count both and shift the columns.
  for (char ch : label) visible += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return label + std::string(visible < width ? width - visible : 0, ' ');
}

}  // namespace

int64_t parseCount(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return 200000;
  const std::string& text = arguments[0];
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i >= text.size()) return 200000;
  for (size_t k = i; k < text.size(); ++k) {
    if (!std::isdigit(uint8_t(text[k]))) return 200000;
  }
  // The text is already known to be digits after an optional sign, so what stoll can still reject
  // is a number out of range, which also falls back to 200000.
  try {
    return std::stoll(text);
  } catch (...) {
    return 200000;
  }
}

int run(int64_t count) {
  using ProbeSupport::line;
  line("=== LibraryDatabase benchmark: " + grouped(count) + " riviä ===");
  auto db = LibraryDatabase::temporary();
  db->removeAll();
  db->addFolder("Bench", "/bench");
  double start = now();
  writeRows(*db, count, false);
  double elapsed = now() - start;
  line(format("kirjoitus:            %6.2f s  (%s riviä/s)", elapsed,
              grouped(int64_t(double(count) / std::max(elapsed, 0.001))).c_str()));

  LibraryDatabase::Query base;
  int slow = 0;
  // Runs one read, prints its time against the budget in milliseconds and adds one to slow when it
  // is over. The detail text is built inside the timed span.
  auto timed = [&](const char* label, double budgetMs, const std::function<std::string()>& read) {
    double t0 = now();
    std::string detail = read();
    double ms = (now() - t0) * 1000.0;
    bool isSlow = ms > budgetMs;
    slow += isSlow;
    line(format("%s %7.1f ms  %s  %s", padded(label, 21).c_str(), ms, isSlow ? "HIDAS" : "PASS", detail.c_str()));
  };
  // The first timed read fills total, and the middle-page read uses it for its offset, so their
  // order matters.
  int64_t total = 0;
  timed("laskenta (kaikki)", 250, [&] {
    total = db->count(base, INT64_MAX).value;
    return "n=" + grouped(total);
  });
  timed("ensimmäinen sivu", 100, [&] { return "rivejä=" + std::to_string(db->page(base).size()); });
  timed("sivu keskeltä", 150, [&] {
    auto q = base;
    q.offset = total / 2;
    return "rivejä=" + std::to_string(db->page(q).size());
  });
  timed("haku + laskenta", 800, [&] {
    auto q = base;
    q.search = "explosion";
    // The limit of 10000 caps the count; a capped result is printed with a plus sign after it.
    auto c = db->count(q, 10000);
    return "osumia=" + grouped(c.value) + (c.capped ? "+" : "");
  });
  timed("haku + sivu", 800, [&] {
    auto q = base;
    q.search = "explosion";
    return "rivejä=" + std::to_string(db->page(q).size());
  });
  timed("järjestys keston mukaan", 900, [&] {
    auto q = base;
    q.sortKey = "duration";
    q.ascending = false;
    auto rows = db->page(q);
    return format("ensimmäinen=%.1f s", rows.empty() ? -1.0 : rows.front().duration);
  });
  timed("arvonta", 400, [&] {
    auto r = db->randomRow(base, std::nullopt);
    return "nimi=" + (r ? r->name : std::string("-"));
  });

  // The first page covers rows 0 to 2 and the second rows 2 to 4, so row 2 must be the same in
  // both. Both pages must be full, which means that a run with fewer than five rows fails this
  // check.
  auto first = base, second = base;
  first.limit = 3;
  second.offset = 2;
  second.limit = 3;
  auto p1 = db->page(first), p2 = db->page(second);
  bool continuous = p1.size() == 3 && p2.size() == 3 && p1[2].path == p2[0].path;
  line(std::string("sivutuksen jatkuvuus: ") + (continuous ? "PASS" : "VIRHE") + " (rivi 2 sama molemmissa sivuissa)");

  // The size is read before removeAll, while the rows are still in the database.
  double size = double(FileIO::size(db->fileURL()).value_or(0));
  line(format("kannan koko:          %6.1f MB  (%.0f B/rivi)", size / 1048576.0,
              count != 0 ? size / double(count) : 0.0));
  db->removeAll();
  int failures = slow + (continuous ? 0 : 1);
  line(failures == 0 ? "=== ALL PASS ===" : "=== " + std::to_string(failures) + " HIDASTA/VIRHEELLISTÄ ===");
  return failures == 0 ? 0 : 1;
}

// Works on the application's own database, not a temporary one: removeAll comes first, and nothing
// here restores the rows that were there.
int fill(int64_t count) {
  auto library = LibraryDatabase::standard();
  auto& db = *library;
  db.removeAll();
  db.addFolder("Bench", "/bench");
  writeRows(db, count, true);
  ProbeSupport::line("taytetty " + grouped(count) + " riviä");
  return 0;
}

}  // namespace LibraryDatabaseBenchmark
