/*
 * Turns a downloaded sound into a WAV file that carries its attribution, and keeps a JSON log of
 * such credits. An import writes a hidden partial file, renames it to a free name and only then
 * adds to the log, so a credit never names a file that was not put in place. The log is later
 * searched for files already imported and listed as credits text. All access to it here runs under
 * one lock for the whole process; readLog takes none itself and relies on its callers holding it.
 */
#include "online/OnlineImport.h"

#include "platform/files/FileIO.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/Unicode.h"
#include "platform/formats/Uuid.h"
#include "platform/queues/Log.h"
#include "state/AudioFileOpener.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>

namespace OnlineImport {

namespace {

using json = nlohmann::json;

constexpr size_t maxDescriptionBytes = 250;
// With the longest number, " 10000", and ".wav" added, a file name stays within 200 + 6 + 4 = 210
// bytes.
constexpr size_t maxBaseBytes = 200;
// The log is small text; a larger file is not a log this program wrote.
constexpr int64_t maxLogBytes = int64_t(64) << 20;

// The mutex is not recursive, so a function holding it must not call another that takes it.
std::mutex& logLock() {
  static std::mutex lock;
  return lock;
}

// Bytes that begin a UTF-8 sequence (not continuation bytes).
bool startsCharacter(unsigned char c) { return (c & 0xC0) != 0x80; }

// The first `limit` bytes, cut back to a whole character.
std::string wholeCharacters(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it continues a character, the cut would split that
  // character, so it moves back: "aé" is 3 bytes, and a limit of 2 leaves "a".
  size_t end = limit;
  while (end > 0 && !startsCharacter(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::string nowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Answers fewer bytes for a short file and none when it can't be opened or read, so callers must
// not count on the full length.
std::string firstBytes(const std::string& path, size_t count) {
  int fd = FileIO::openRegularFile(path);
  if (fd < 0) return {};
  std::string bytes(count, '\0');
  ssize_t n = ::read(fd, bytes.data(), count);
  ::close(fd);
  bytes.resize(n > 0 ? size_t(n) : 0);
  return bytes;
}

std::string textOf(const json& element, const char* key) {
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Licence, author and address come first, so that a cut takes the free description before them.
BextWriter::Fields bextFields(const Attribution& a) {
  std::string description = a.licenseShort + " \u00B7 " + a.author + " \u00B7 " + a.sourceURL;
  if (!a.description.empty()) description += " \u2014 " + a.description;
  if (description.size() > maxDescriptionBytes) {
    std::string cut = wholeCharacters(description, maxDescriptionBytes);
    // A cut shorter than the limit fell inside a character, and U+FFFD marks that place. The text
    // then has at most 249 + 3 = 252 bytes.
    if (cut.size() < maxDescriptionBytes) cut += "\uFFFD";
    description = cut;
  }
  return {description, a.sourceName + " / " + a.author, a.sourceRef,
          "A=PCM,F=" + std::to_string(a.sampleRate) + ",T=" + a.sourceName + " import via TAMBRELIX; license " +
              a.licenseShort + " " + a.licenseURL + "\r\n"};
}

// Each extension is tried once in this order, so "a.mp3.wav" loses both and becomes "a". The
// caller adds ".wav" itself.
std::string safeBaseName(const std::string& title) {
  std::string base = title;
  for (const char* ext : {".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg", ".oga", ".m4a"}) {
    std::string lower = base;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    size_t n = std::char_traits<char>::length(ext);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0) base.erase(base.size() - n);
  }
  if (base.rfind("File:", 0) == 0) base.erase(0, 5);
  // The rule typed names follow: no control or format character (a right-to-left override
  // would show "songvaw.exe" for "song\u202Eexe.wav"), replaced here rather than refused.
  base = Unicode::controlAndFormatAsSpaces(base);
  // A slash would lead into another folder once the name is joined to the path.
  for (char& c : base)
    if (c == '/' || c == ':') c = '-';
  // Leading dots would hide the file. This comes after the replacements above, which can leave new
  // spaces at the front.
  size_t first = base.find_first_not_of(" \t.");
  base = first == std::string::npos ? std::string() : base.substr(first);
  // Cut before the end is trimmed, because the cut itself can leave a space there.
  base = wholeCharacters(base, maxBaseBytes);
  size_t last = base.find_last_not_of(" \t");
  base = last == std::string::npos ? std::string() : base.substr(0, last + 1);
  return base.empty() ? "Imported sound" : base;
}

std::string finish(const std::string& downloaded, const std::string& folder, Attribution attribution,
                   const std::string& logPath) {
  if (auto failure = FileIO::createDirectories(folder)) throw Failed(*failure);
  // The rate goes into the coding history of the fields, so it has to be set before they are
  // built. A file that can't be opened keeps the rate passed in.
  if (auto reader = AudioFileOpener::openIfReadable(downloaded))
    attribution.sampleRate = int(reader->fileFormat().sampleRate);
  const BextWriter::Fields fields = bextFields(attribution);
  // Written under a hidden name first, then renamed to a name no one holds: a failed write
  // leaves nothing, and concurrent imports never write into the same file.
  const std::string partial = Paths::join(folder, ".import-" + Uuid::make() + ".partial");
  PartialFile cleanup(partial);
  try {
    // The content decides, not the name: a RIFF header is "RIFF", a 4-byte size and "WAVE", 12
    // bytes together.
    if (BextWriter::isRIFFWave(firstBytes(downloaded, 12)))
      BextWriter::writeWaveFile(downloaded, fields, partial);
    else
      BextWriter::transcodeToWave(downloaded, fields, partial);
  } catch (const std::exception& e) {
    throw Failed(e.what());
  }
  const std::string base = safeBaseName(attribution.title);
  std::string target;
  // Tries "Rain.wav", "Rain 2.wav", "Rain 3.wav" and so on. The rename itself refuses a taken
  // name; a check beforehand would leave a gap in which another import could take it.
  for (int n = 1;; ++n) {
    if (n > 10000) throw Failed("No free file name for " + base);
    target = Paths::join(folder, base + (n == 1 ? "" : " " + std::to_string(n)) + ".wav");
    auto failure = FileIO::renameNoReplace(partial, target);
    if (!failure) break;
    // With nothing at the target, the name was not the obstacle and further numbers would not
    // help.
    if (!FileIO::existsNoFollow(target)) throw Failed(*failure);
  }
  // The partial name no longer exists after the rename, so there is nothing left to clean up.
  cleanup.keep();
  json element = {{"ref", attribution.sourceRef},         {"name", attribution.title},
                  {"author", attribution.author},         {"license", attribution.licenseShort},
                  {"licenseURL", attribution.licenseURL}, {"url", attribution.sourceURL},
                  {"file", Paths::lastComponent(target)}, {"imported", nowUtc()}};
  // The sound is imported all the same: a missing credit must not cost the user the file.
  if (auto failure = appendCredit(logPath, element))
    Log::write("TAMBRELIX: credit of " + Paths::lastComponent(target) + " not logged: " + *failure);
  return target;
}

// None stands for a missing log as well as for one that is too large, unreadable or of the wrong
// shape; callers that must tell these apart check for the file themselves. The size is tested
// before anything is read into memory.
std::optional<json> readLog(const std::string& logPath) {
  auto size = FileIO::size(logPath);
  if (!size || *size > maxLogBytes) return std::nullopt;
  auto text = FileIO::read(logPath);
  if (!text) return std::nullopt;
  auto parsed = JsonDecode::parse(Unicode::repairedUtf8(*text));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // One element of another type rejects the whole log, so callers can look up keys in each element
  // without checking it.
  for (const auto& element : *parsed)
    if (!element.is_object()) return std::nullopt;
  return parsed;
}

Failure appendCredit(const std::string& logPath, const json& element) {
  // Held from reading to writing: two imports that read the same list would otherwise each write
  // it back without the other's credit.
  std::lock_guard<std::mutex> hold(logLock());
  json list = json::array();
  if (FileIO::existsNoFollow(logPath)) {
    if (auto log = readLog(logPath)) {
      list = std::move(*log);
    } else {
      // Earlier credits are licence records: an unreadable log is kept aside, never replaced.
      std::optional<std::string> failure = "no free name";
      // Runs until a copy succeeds or 99 names are used up. A failed copy moves on to the next
      // number, and if none succeeds the log is left as it is and the new credit is not written.
      for (int n = 1; n < 100 && failure; ++n) {
        std::string aside = logPath + ".unreadable-" + std::to_string(n);
        if (FileIO::existsNoFollow(aside)) continue;
        failure = FileIO::copyFile(logPath, aside);
      }
      if (failure) return "Couldn't keep the unreadable credits log: " + *failure;
    }
  }
  list.push_back(element);
  FileIO::createDirectories(Paths::parent(logPath)).ignore("a folder that is not there fails the write below");
  return FileIO::writeJsonAtomically(logPath, list);
}

std::optional<std::string> loggedFile(const std::string& logPath, const std::string& ref, const std::string& folder) {
  std::lock_guard<std::mutex> hold(logLock());
  auto log = readLog(logPath);
  if (!log) return std::nullopt;
  // Goes from the newest credit to the oldest, so the latest import wins, and an older one still
  // counts when the newer file is gone.
  for (auto it = log->rbegin(); it != log->rend(); ++it) {
    if (textOf(*it, "ref") != ref) continue;
    std::string file = textOf(*it, "file");
    // The name comes from a file on disk: a slash or ".." could lead out of the folder, so such
    // entries are passed over.
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") continue;
    std::string path = Paths::join(folder, file);
    if (FileIO::isRegularFile(path)) return path;
  }
  return std::nullopt;
}

std::string creditsText(const std::string& logPath, const std::string& heading) {
  std::optional<json> log;
  {
    // The lock covers only the reading; sorting and writing the text work on a private copy.
    std::lock_guard<std::mutex> hold(logLock());
    log = readLog(logPath);
  }
  if (!log || log->empty()) return "";
  std::vector<const json*> elements;
  for (const auto& element : *log) elements.push_back(&element);
  // Sorts pointers instead of copying the elements, so the log must not change while they are in
  // use. Names compare by bytes, which puts "Z" before "a", and equal names keep the order of the
  // log.
  std::stable_sort(elements.begin(), elements.end(),
                   [](const json* a, const json* b) { return textOf(*a, "name") < textOf(*b, "name"); });
  std::string text = heading + "\n";
  for (const json* e : elements)
    text += "\n\"" + textOf(*e, "name") + "\" by " + textOf(*e, "author") + " \u2014 " + textOf(*e, "url") +
            " \u2014 " + textOf(*e, "license");
  return text;
}

}  // namespace OnlineImport
