/*
 * Opens audio files whose extension does not match their content. open tries the path as it
 * stands; if that throws an AudioFileError, the first 12 bytes are examined, and a symbolic link
 * with the fitting extension is made in a temporary folder and opened instead. The audio file
 * itself is never renamed or copied. withLayout is separate from this and prepares the channel
 * layout for a writer.
 */
#include "state/AudioFileOpener.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/KeyedHash.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace AudioFileOpener {
namespace {

// The result becomes the target of a symbolic link, and a relative target would be looked up from
// the link's folder instead of the working directory.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return path;
  return Paths::join(buffer, path);
}

std::string lower(std::string text) {
  // Going through unsigned char matters, as tolower is undefined for negative values such as bytes
  // above 127 in a signed char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::optional<std::string> linkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  // readlink cuts a long target without an error, so a completely filled buffer may hold only part
  // of it and counts as no target.
  if (n < 0 || size_t(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, size_t(n));
}

}  // namespace

std::unique_ptr<AudioFileReader> open(const std::string& path) {
  try {
    return AudioFileReader::open(path);
  } catch (const AudioFileError&) {
    auto alias = aliasWithSniffedExtension(path);
    // Without an alias the first error goes on to the caller; with one, an error from the second
    // attempt does.
    if (!alias) throw;
    return AudioFileReader::open(*alias);
  }
}

std::unique_ptr<AudioFileReader> openIfReadable(const std::string& path) {
  try {
    return open(path);
  } catch (const AudioFileError&) {
    return nullptr;
  }
}

std::optional<std::string> sniffExtensionOfBytes(std::string_view b) {
  // The farthest tag starts at offset 8 and has 4 characters, so 12 bytes are enough for each test
  // below.
  if (b.size() < 12) return std::nullopt;
  auto at = [&](size_t offset, std::string_view tag) { return b.substr(offset, tag.size()) == tag; };
  if (at(0, "RIFF") && at(8, "WAVE")) return "wav";
  if (at(0, "RF64") && at(8, "WAVE")) return "wav";
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return "aif";
  if (at(0, "fLaC")) return "flac";
  if (at(0, "caff")) return "caf";
  if (at(4, "ftyp")) return "m4a";
  if (at(0, "ID3")) return "mp3";
  // An MPEG audio frame starts with eleven set bits: 0xFF 0xFB passes, 0xFF 0xD8 does not.
  if (uint8_t(b[0]) == 0xFF && uint8_t(b[1]) >= 0xE0) return "mp3";
  if (at(0, "OggS")) return "ogg";
  return std::nullopt;
}

std::optional<std::string> sniffExtension(const std::string& path) {
  int fd = FileIO::openRegularFile(path);
  if (fd < 0) return std::nullopt;
  char bytes[12];
  size_t got = 0;
  // read may return fewer bytes than asked for. An error or an early end leaves got below 12,
  // which sniffExtensionOfBytes answers with none.
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  return sniffExtensionOfBytes(std::string_view(bytes, got));
}

std::optional<std::string> aliasDirectory() { return Folders::temporaryFolder("TAMBRELIX-sniffed"); }

std::string aliasName(const std::string& absolutePath, const std::string& extension) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(KeyedHash::hash(absolutePath)));
  return std::string(hex) + "." + extension;
}

std::optional<std::string> aliasWithSniffedExtension(const std::string& path) {
  auto sniffed = sniffExtension(path);
  if (!sniffed) return std::nullopt;
  // The extension already fits, so a link would not help.
  if (*sniffed == lower(Paths::extension(path))) return std::nullopt;
  auto folder = aliasDirectory();
  if (!folder) return std::nullopt;
  const std::string target = absolute(path);
  const std::string alias = Paths::join(*folder, aliasName(target, *sniffed));
  // The name holds only a hash of the path, so the link is reused only if it really points to this
  // file.
  if (auto existing = linkTarget(alias); existing && *existing == target) return alias;
  FileIO::removeTree(alias).ignore("a leftover that stays makes the symlink below fail, and no alias is made");
  if (symlink(target.c_str(), alias.c_str()) != 0) {
    // Another thread may have made the same link at the same moment.
    if (auto existing = linkTarget(alias); existing && *existing == target) return alias;
    return std::nullopt;
  }
  return alias;
}

// Takes over the source's layout only above two channels and when its tag has neither of the two
// upper values tested; otherwise the settings come back as given.
AudioWriterSettings withLayout(AudioWriterSettings settings, const AudioFormat& format) {
  if (format.channelCount <= 2 || !format.channelLayout) return settings;
  uint32_t upper = ChannelLayoutTag::upperBits(format.channelLayout->tag);
  if (upper == 0xFFFF || upper == 0x0093) return settings;
  settings.channelLayout = format.channelLayout;
  return settings;
}

}  // namespace AudioFileOpener
