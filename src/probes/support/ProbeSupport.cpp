/*
 * Gives the probes their output lines, text formatting, audio fixtures and fixture folders.
 * Messages from devKeepFile and require go out through line(), which flushes each one. The file
 * helpers return false or none on failure and leave the decision to the caller, whereas require
 * ends the process.
 */
#include "probes/support/ProbeSupport.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/NumberText.h"
#include "platform/formats/Uuid.h"
#include "platform/media/AudioFileWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ProbeSupport {

void line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  // When stdout is a pipe or a file it is normally buffered in blocks; flushing keeps the lines
  // already printed if the probe later crashes.
  std::fflush(stdout);
}

std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list copy;
  // The text is formatted twice, first to measure and then to write. A va_list is used up by
  // vsnprintf, so the measuring pass gets its own copy.
  va_copy(copy, arguments);
  const int size = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string text;
  // Zero is an empty result and a negative size an encoding error; both give an empty string.
  if (size > 0) {
    std::vector<char> buffer(size_t(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, arguments);
    text.assign(buffer.data(), size_t(size));
  }
  va_end(arguments);
  return text;
}

std::string decimalText(double value) {
  std::string text = NumberText::shortest(value);
  // Only plain whole numbers get the suffix: 96000 becomes "96000.0", while a text with a point or
  // an exponent stays. The n in the set catches "nan" and "inf".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

bool writeMonoFile(const std::vector<float>& samples, double rate, const std::string& path) {
  // Written as !(rate > 0) so that a NaN rate is refused as well.
  if (samples.empty() || samples.size() >= (uint64_t(1) << 32) || !(rate > 0)) return false;
  std::string ext = Paths::extension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  AudioWriterSettings settings;
  settings.fileType = ext == "caf"                      ? AudioFileType::caf
                      : (ext == "aif" || ext == "aiff") ? AudioFileType::aiff
                                                        : AudioFileType::wav;
  settings.sampleRate = rate;
  settings.channelCount = 1;
  // Staying in the destination's folder keeps the rename within one file system. The added suffix
  // hides the extension, which is why the file type is taken from path beforehand.
  const std::string temporary = path + ".tmp-" + Uuid::make().substr(0, 8);
  try {
    auto writer = AudioFileWriter::create(temporary, settings);
    // Writes blocks of at most 65536 frames: 150000 samples go out as 65536, 65536 and 18928.
    for (size_t done = 0; done < samples.size();) {
      const uint32_t part = uint32_t(std::min<size_t>(samples.size() - done, 65536));
      const float* at[1] = {samples.data() + done};
      writer->write(at, part);
      done += part;
    }
    // The file must be finished before the rename makes it visible under its final name.
    writer->close();
    std::filesystem::rename(temporary, path);
  } catch (const std::exception&) {
    FileIO::removeFile(temporary).ignore("the failed rename is what is reported");
    return false;
  }
  return true;
}

std::optional<std::string> fixtureFolder(const std::string& word, const std::string& shortName, std::string* error) {
  auto base = Folders::temporaryBase(error);
  if (!base) return std::nullopt;
  std::string folder = Paths::join(*base, word + "-" + shortName + "-" + Uuid::make().substr(0, 8));
  if (auto failure = FileIO::createDirectories(folder, 0700)) {
    if (error) *error = *failure;
    return std::nullopt;
  }
  return folder;
}

bool devKeepFile(const std::string& destination, const std::string& rendered, bool move) {
  if (destination.empty() || destination.front() != '/' || destination.back() == '/') {
    line("--keep: vain absoluuttinen tiedostopolku kelpaa (\"" + destination + "\")");
    return false;
  }
  // Looks at the entry itself and not at a link's target, so a dangling link is noticed too. A
  // link to a folder is not refused as a folder below; the link itself goes to removeFile.
  if (FileIO::existsNoFollow(destination)) {
    if (FileIO::isDirectory(destination) && !FileIO::isSymlink(destination)) {
      line("--keep: " + destination + " on kansio - ei korvata");
      return false;
    }
    if (auto failure = FileIO::removeFile(destination)) {
      line("--keep: ei voitu korvata " + destination + ": " + *failure);
      return false;
    }
  }
  FileIO::Failure failure;
  if (move) {
    // Whatever the reason the rename fails for, a copy is tried next. The assignment inside the
    // condition makes failure hold the copy's outcome, so the message further down reports the
    // copy's reason and not the rename's.
    failure = FileIO::renameNoReplace(rendered, destination);
    // Across file systems a move is a copy and a removal.
    if (failure && !(failure = FileIO::copyFile(rendered, destination)))
      FileIO::removeFile(rendered).ignore("the copy is in place; the rendered file was only a temporary");
  } else {
    failure = FileIO::copyFile(rendered, destination);
  }
  if (failure) {
    line("--keep: kirjoitus epaonnistui " + destination + ": " + *failure);
    return false;
  }
  return true;
}

// The default file and line arguments are evaluated where require is called, so the message points
// at the probe's own step. The template overload has to pass them on for the same reason.
// std::exit does not unwind the stack: destructors of the caller's locals do not run.
void require(const FileIO::Failure& step, const char* file, int lineNumber) {
  if (!step) return;
  line(format("  FAIL  fixture step at %s:%d: %s", Paths::lastComponent(file).c_str(), lineNumber, step->c_str()));
  std::exit(1);
}

}  // namespace ProbeSupport
