#pragma once
// How one Wikimedia Commons search hit becomes a library row: licence shortening and filter,
// network text made plain, the file page address and a safe original extension. Pure.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace CommonsRows {

inline constexpr const char* sourceId = "commons";
inline constexpr const char* displayName = "Wikimedia Commons";
inline constexpr const char* blurb =
    "Free sound from Wikimedia Commons \u2014 CC0, public domain and CC BY by default. Attribution is written "
    "into every imported file.";
inline constexpr const char* siteAddress = "https://commons.wikimedia.org";

// "CC0", "Public domain", "CC BY-SA", "CC BY-NC", "CC BY-ND", "CC BY", the name itself, or
// "Unknown" for an empty name. No-derivatives licences keep their own name: they never pass as
// plain "CC BY".
std::string licenseShort(const std::string& name);
// CC0, public domain and CC BY pass; the rest only when restricted licences are allowed, and
// CC BY-NC never.
bool licenseAccepted(const std::string& shortLicense, bool allowRestricted);

// Network markup as plain text: tags dropped, character references decoded (invalid ones become
// U+FFFD), control characters and runs of white space made one space, trimmed.
std::string plainText(const std::string& markup);

// The lower-case extension of the address's last path component when it is 1-8 letters or
// digits; otherwise empty, so nothing remote ever shapes a local file name.
std::string originalExtension(const std::string& url);

// "WAV", "FLAC", "MP3" or "AUDIO".
std::string format(const std::string& mime);

// The file page: site + "/wiki/" + the title percent-encoded for a path.
std::string pageAddress(const std::string& title);

// ISO 8601 "yyyy-MM-ddTHH:mm:ss[.fff](Z|±hh:mm)" as seconds since 1970; 0 when unreadable.
double timestamp(const std::string& text);

// The row of a hit, or none for a hit of the wrong shape or a refused licence.
std::optional<nlohmann::json> row(const nlohmann::json& hit, bool allowRestricted);

}  // namespace CommonsRows
