// Phase 2 of the scanner with the real file readers: the platform's audio reader (with the
// sniffed-extension alias as a second try) and the embedded description reader.
#include "library/LibraryScanner.h"

#include "library/EmbeddedDescription.h"
#include "platform/media/AudioFileReader.h"
#include "state/AudioFileOpener.h"

namespace LibraryScanner {

std::optional<AudioProperties> readAudioProperties(const std::string& path) {
  auto file = AudioFileOpener::openIfReadable(path);
  if (!file) return std::nullopt;
  const auto& format = file->fileFormat();
  return AudioProperties{file->length(), format.sampleRate, int(format.channelCount), int(format.bitsPerChannel)};
}

MetadataReport fillMetadataReport(const std::vector<std::string>& paths, LibraryDatabase& database) {
  return fillMetadataReport(paths, database, readAudioProperties, EmbeddedDescription::read);
}

}  // namespace LibraryScanner
