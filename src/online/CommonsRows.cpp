/*
 * Turns one search hit of the MediaWiki API into a flat JSON row, or into nothing when the hit has
 * the wrong shape or its licence is refused. The row function drives the rest: it checks the
 * shape, strips the markup from the licence name, shortens and tests it, and only then builds the
 * name, addresses, format and time. Text from the network passes through the tag, reference and
 * space passes before it is shown or compared. Nothing is kept between calls; the only shared data
 * are constant tables.
 */
#include "online/CommonsRows.h"

#include "platform/formats/Unicode.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

namespace CommonsRows {

namespace {

using json = nlohmann::json;

// The lambda takes an unsigned char because toupper is undefined for negative values, which the
// bytes of a non-ASCII character can be where char is signed.
std::string uppercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void appendCharacter(std::string& out, uint32_t c) {
  // Surrogates, NUL and values past Unicode are not characters.
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  Unicode::appendUtf8(out, c);
}

// The named references that occur in Commons metadata; others stay as written.
const std::pair<const char*, uint32_t> namedReferences[] = {
    {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},    {"nbsp", 0xA0},
    {"ndash", 0x2013},  {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"hellip", 0x2026}, {"middot", 0xB7},  {"copy", 0xA9},    {"reg", 0xAE},     {"deg", 0xB0},     {"times", 0xD7},
    {"laquo", 0xAB},    {"raquo", 0xBB},   {"eacute", 0xE9},  {"egrave", 0xE8},  {"aacute", 0xE1},  {"agrave", 0xE0},
    {"iacute", 0xED},   {"oacute", 0xF3},  {"uacute", 0xFA},  {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},
    {"Auml", 0xC4},     {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"szlig", 0xDF},   {"ccedil", 0xE7},  {"ntilde", 0xF1},
    {"aring", 0xE5},    {"oslash", 0xF8},  {"euro", 0x20AC},  {"shy", 0xAD},
};

// Decodes the reference starting at text[i] ('&'); answers the characters consumed, 0 when none.
size_t decodeReference(const std::string& text, size_t i, std::string& out) {
  size_t end = text.find(';', i + 1);
  // The semicolon must lie within 12 bytes, so a plain "&" in a sentence does not reach for one
  // far behind it. Answering 0 makes the caller copy the "&" as it stands.
  if (end == std::string::npos || end - i > 12) return 0;
  std::string name = text.substr(i + 1, end - i - 1);
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string digits = name.substr(hex ? 2 : 1);
    // Eight hex digits just fill 32 bits and eight decimal ones end at 99999999, so the value
    // below cannot overflow and wrap round to a valid character.
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t value = 0;
    for (char c : digits) {
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) return 0;
      uint32_t digit = std::isdigit(static_cast<unsigned char>(c))
                           ? uint32_t(c - '0')
                           : uint32_t(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
      value = value * (hex ? 16 : 10) + digit;
    }
    appendCharacter(out, value);
    // Counts the "&" and the ";" too: "&#x41;" has its semicolon at distance 5, gives 4 * 16 + 1 =
    // 65, "A", and consumes 6.
    return end - i + 1;
  }
  // Compared with case, since "Auml" and "auml" are different letters.
  for (const auto& [known, value] : namedReferences)
    if (name == known) {
      appendCharacter(out, value);
      return end - i + 1;
    }
  return 0;
}

// Sets the length only when it answers true. Lengths are in bytes, and the index checks keep a
// sequence cut off at the end of the text from being read past it.
bool isSpaceCharacter(const std::string& text, size_t i, size_t& length) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F || c == ' ') return length = 1, true;
  // No-break space and the line and paragraph separators.
  if (c == 0xC2 && i + 1 < text.size() &&
      (static_cast<unsigned char>(text[i + 1]) == 0xA0 || static_cast<unsigned char>(text[i + 1]) == 0x85))
    return length = 2, true;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
    return length = 3, true;
  return false;
}

// Null for a missing key and also for a value that is no object, so network JSON of unexpected
// shape reads as absent. The pointer leads into the object and lives no longer than it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string textMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// The order of the tests matters: "CC BY-SA 4.0" also contains "CC BY", so the plain form is tried
// after the narrower ones. "CC BY-NC-SA" has no "BY-SA" in it and becomes "CC BY-NC". "PD" counts
// only at the start, as inside a name it could be part of another word.
std::string licenseShort(const std::string& name) {
  const std::string upper = uppercase(name);
  if (contains(upper, "CC0")) return "CC0";
  if (contains(upper, "PUBLIC DOMAIN") || upper.rfind("PD", 0) == 0) return "Public domain";
  if (contains(upper, "BY-SA")) return "CC BY-SA";
  if (contains(upper, "BY-NC")) return "CC BY-NC";
  if (contains(upper, "BY-ND")) return "CC BY-ND";
  if (contains(upper, "CC BY") || contains(upper, "CC-BY")) return "CC BY";
  return name.empty() ? "Unknown" : name;
}

// Compares whole strings, so it expects what licenseShort answers, not the licence name as the API
// sends it.
bool licenseAccepted(const std::string& shortLicense, bool allowRestricted) {
  if (shortLicense == "CC BY-NC") return false;
  if (shortLicense == "CC0" || shortLicense == "Public domain" || shortLicense == "CC BY") return true;
  // Share-alike, no-derivatives, "Unknown" and unrecognised names end up here.
  return allowRestricted;
}

// Works in three passes whose order matters. Tags go before references are decoded, so "&lt;b&gt;"
// ends as the visible text "<b>" instead of vanishing as a tag. White space is folded last,
// because references such as "&nbsp;" add some.
std::string plainText(const std::string& markup) {
  std::string untagged;
  untagged.reserve(markup.size());
  for (size_t i = 0; i < markup.size(); ++i) {
    if (markup[i] == '<') {
      size_t close = markup.find('>', i + 1);
      // A "<" with no ">" after it, and an empty "<>", stay as text.
      if (close != std::string::npos && close > i + 1) {
        i = close;
        continue;
      }
    }
    untagged += markup[i];
  }
  std::string decoded;
  decoded.reserve(untagged.size());
  for (size_t i = 0; i < untagged.size(); ++i) {
    if (untagged[i] == '&')
      if (size_t used = decodeReference(untagged, i, decoded)) {
        // One less than consumed, because the loop's own step adds the last one.
        i += used - 1;
        continue;
      }
    decoded += untagged[i];
  }
  decoded = Unicode::repairedUtf8(decoded);
  std::string out;
  out.reserve(decoded.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < decoded.size();) {
    size_t length = 0;
    if (isSpaceCharacter(decoded, i, length)) {
      // A space is owed only once something has been written, which trims the front, and one still
      // owed at the end is never written, which trims the back: "  a \n b " gives "a b".
      pendingSpace = !out.empty();
      i += length;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    // Copying single bytes does not split a character: continuation bytes are 0x80 to 0xBF, and
    // the space test matches none of them.
    out += decoded[i++];
  }
  return out;
}

std::string originalExtension(const std::string& url) {
  // The query and fragment go first, as they may hold slashes and dots of their own.
  std::string path = url.substr(0, url.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string::npos) {
    auto slash = path.find('/', scheme + 3);
    // Without a path nothing is left; otherwise the last part of a bare host name would pass as an
    // extension.
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  auto dot = last.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = last.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return "";
  for (char& c : ext) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext;
}

std::string format(const std::string& mime) {
  if (contains(mime, "wav")) return "WAV";
  if (contains(mime, "flac")) return "FLAC";
  if (contains(mime, "mpeg")) return "MP3";
  return "AUDIO";
}

// Encodes byte by byte, so a space becomes "%20" and "é" becomes "%C3%A9". "?", "#" and "%" are
// not in the allowed set, since they would end the path or start an escape.
std::string pageAddress(const std::string& title) {
  static const char* allowed = "-._~!$&'()*+,;=:@/";
  std::string encoded;
  for (char signedC : title) {
    auto c = static_cast<unsigned char>(signedC);
    // The test for zero is needed because strchr also finds the terminator of the allowed list.
    if (std::isalnum(c) || (c && std::strchr(allowed, c))) {
      encoded += char(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return std::string(siteAddress) + "/wiki/" + encoded;
}

double timestamp(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // The count read by "%n" is not among the six fields. It must be 19, the length of the full
  // form, so "2024-1-5T10:00:00" with its 17 characters is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used != 19)
    return 0;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return 0;
  std::string rest = text.substr(size_t(used));
  double fraction = 0;
  if (!rest.empty() && rest[0] == '.') {
    size_t digits = 1;
    double scale = 0.1;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
      fraction += (rest[digits] - '0') * scale;
      scale /= 10;
      ++digits;
    }
    // Only the dot was counted, so there is no digit after it.
    if (digits == 1) return 0;
    rest.erase(0, digits);
  }
  int offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
             std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2])) &&
             std::isdigit(static_cast<unsigned char>(rest[4])) && std::isdigit(static_cast<unsigned char>(rest[5]))) {
    // "+02:30" gives 2 * 3600 + 30 * 60 = 9000 seconds. The offset is subtracted below, because a
    // zone ahead of UTC reaches the same clock time earlier.
    offset = ((rest[1] - '0') * 10 + (rest[2] - '0')) * 3600 + ((rest[4] - '0') * 10 + (rest[5] - '0')) * 60;
    if (rest[0] == '-') offset = -offset;
  } else {
    return 0;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, so the time zone of the machine has no influence.
  return double(timegm(&tm)) - offset + fraction;
}

std::optional<json> row(const json& hit, bool allowRestricted) {
  const json* title = member(hit, "title");
  const json* infos = member(hit, "imageinfo");
  if (!title || !title->is_string() || !infos || !infos->is_array() || infos->empty()) return std::nullopt;
  const json& info = infos->front();
  const json* url = member(info, "url");
  if (!url || !url->is_string()) return std::nullopt;
  const json* extmetadata = member(info, "extmetadata");
  // Each metadata entry is an object with its text under "value"; a missing one reads as empty. A
  // hit without a licence name therefore becomes "Unknown" and passes only when restricted
  // licences are allowed.
  auto meta = [&](const char* name) {
    const json* entry = extmetadata ? member(*extmetadata, name) : nullptr;
    return entry ? textMember(*entry, "value") : std::string();
  };
  const std::string licence = licenseShort(plainText(meta("LicenseShortName")));
  if (!licenseAccepted(licence, allowRestricted)) return std::nullopt;
  const std::string author = plainText(meta("Artist"));
  const std::string description = plainText(meta("ImageDescription"));
  // A NUL is no character of a title (as "&#0;" is none in the metadata): it never reaches the
  // page, whose paths could not carry it back.
  std::string fullTitle = Unicode::repairedUtf8(title->get<std::string>());
  // The search goes on from the same position and still ends, because the replacement contains no
  // NUL.
  for (size_t at = fullTitle.find('\0'); at != std::string::npos; at = fullTitle.find('\0', at))
    fullTitle.replace(at, 1, "\uFFFD");
  // Only the shown name loses the prefix; the path and the page address need the full title.
  std::string name = fullTitle.rfind("File:", 0) == 0 ? fullTitle.substr(5) : fullTitle;
  int64_t size = 0;
  if (const json* s = member(info, "size"); s && s->is_number_integer()) size = std::max<int64_t>(s->get<int64_t>(), 0);
  const std::string address = url->get<std::string>();
  // The sound properties stay 0 because nothing read from the hit supplies them. Preview and
  // download share one address, and "license" holds the licence's URL while "licenseShort" holds
  // its name.
  return json{
      {"path", std::string(sourceId) + "://" + fullTitle},
      {"name", name},
      {"folderName", displayName},
      {"format", format(textMember(info, "mime"))},
      {"sizeBytes", size},
      {"duration", 0.0},
      {"sampleRate", 0},
      {"bitDepth", 0},
      {"channels", 0},
      {"modifiedAt", timestamp(textMember(info, "timestamp"))},
      {"description", licence + " \u00B7 " + author + " \u2014 " + description},
      {"favorite", false},
      {"metadataLoaded", true},
      {"source", sourceId},
      {"author", author},
      {"license", meta("LicenseUrl")},
      {"licenseShort", licence},
      {"fsURL", pageAddress(fullTitle)},
      {"preview", address},
      {"downloadURL", address},
      {"originalExtension", originalExtension(address)},
  };
}

}  // namespace CommonsRows
