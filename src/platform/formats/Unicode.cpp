#include "platform/formats/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <memory>

namespace Unicode {
namespace {

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string normalize(const std::string& text, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString result = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return text;
  return toUtf8(result);
}

// Under LANG=C ICU picks en_US_POSIX, whose collation is plain ASCII order (every capital before
// every small letter); the root collation keeps the case-insensitive-first order there too.
icu::Locale collationLocale() {
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string(locale.getName()) == "en_US_POSIX" || std::string(locale.getLanguage()).empty()) {
    return icu::Locale::getRoot();
  }
  return locale;
}

}  // namespace

std::string nfc(const std::string& text) { return normalize(text, true); }
std::string nfd(const std::string& text) { return normalize(text, false); }

bool canonicallyEqual(const std::string& a, const std::string& b) { return a == b || nfd(a) == nfd(b); }

size_t graphemeCount(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  if (U_FAILURE(status)) return size_t(s.countChar32());
  it->setText(s);
  size_t count = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

std::string prefixGraphemes(const std::string& text, size_t count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  if (U_FAILURE(status)) return text;
  it->setText(s);
  int32_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    int32_t p = it->next();
    if (p == icu::BreakIterator::DONE) return text;
    end = p;
  }
  return toUtf8(s.tempSubString(0, end));
}

std::string lowercased(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

int localizedCompare(const std::string& a, const std::string& b) {
  UErrorCode status = U_ZERO_ERROR;
  thread_local std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(collationLocale(), status));
  if (!collator) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  status = U_ZERO_ERROR;
  UCollationResult r = collator->compareUTF8(a, b, status);
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool isValidUtf8(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

}  // namespace Unicode

namespace Unicode {
std::string repairedUtf8(const std::string& bytes) {
  if (isValidUtf8(bytes)) return bytes;
  return toUtf8(icu::UnicodeString::fromUTF8(bytes));
}
}  // namespace Unicode

namespace Unicode {
namespace {
bool isControlOrFormat(UChar32 c) {
  auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}
}  // namespace

bool hasControlOrFormat(const std::string& text) {
  if (!isValidUtf8(text)) return true;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
    if (isControlOrFormat(u.char32At(i))) return true;
  return false;
}

std::string controlAndFormatAsSpaces(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(repairedUtf8(text));
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    out.append(isControlOrFormat(c) ? UChar32(' ') : c);
  }
  return toUtf8(out);
}
}  // namespace Unicode
