#include "audio/DebugOutputCapture.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/NumberText.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/queues/Log.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace DebugOutputCapture {
namespace {

// The open file; the tap thread writes under its lock, so finishing never races a write.
struct OpenFile {
  std::mutex lock;
  std::shared_ptr<AudioFileWriter> writer;
};

std::mutex stateMutex;
std::shared_ptr<OpenFile> file;
bool tapped = false;
OutputMeter* sinkOwner = nullptr;

std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  size_t a = text.find_first_not_of(space);
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(space);
  return text.substr(a, b - a + 1);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

AudioFileType typeFor(const std::string& path) {
  std::string ext = lower(Paths::extension(path));
  if (ext == "caf") return AudioFileType::caf;
  if (ext == "aif" || ext == "aiff") return AudioFileType::aiff;
  return AudioFileType::wav;
}

}  // namespace

std::optional<std::string> captureURLFrom(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string path = trimmed(*value);
  if (path.empty() || path[0] != '/') return std::nullopt;
  path = Paths::standardized(path);
  std::string ext = lower(Paths::extension(path));
  if (ext != "wav" && ext != "caf" && ext != "aif" && ext != "aiff") return std::nullopt;
  if (!FileIO::isDirectory(Paths::parent(path))) return std::nullopt;
  if (FileIO::isDirectory(path)) return std::nullopt;
  // Writing through a link would overwrite whatever it points at.
  if (FileIO::isSymlink(path)) return std::nullopt;
  return path;
}

std::optional<std::string> captureURL() { return captureURLFrom(environment("TAMBRELIX_CAPTURE")); }

bool isEnabled() { return captureURL().has_value(); }

OutputMeter::CaptureSink fileSink(AudioGraph& engine) {
  std::unique_lock lock(stateMutex);
  if (tapped) return nullptr;
  auto path = captureURL();
  if (!path) return nullptr;
  auto format = engine.outputFormat(engine.mainMixerNode());
  if (!format || format->sampleRate <= 0) return nullptr;
  if (FileIO::isRegularFile(*path) && !FileIO::isSymlink(*path))
    FileIO::removeFile(*path).ignore("an old capture that stays is overwritten by the writer");
  auto opened = std::make_shared<OpenFile>();
  try {
    AudioWriterSettings settings{typeFor(*path), format->sampleRate, format->channelCount, SampleEncoding::float32,
                                 std::nullopt};
    opened->writer = AudioFileWriter::create(*path, settings);
  } catch (const std::exception&) {
    return nullptr;
  }
  file = opened;
  tapped = true;
  lock.unlock();
  Log::write("TAMBRELIX: DebugOutputCapture -> " + *path + " @ " + NumberText::shortest(format->sampleRate) + " Hz, " +
             std::to_string(format->channelCount) + " ch");
  return [opened](const PcmBuffer& buffer, const AudioTime&) {
    std::lock_guard guard(opened->lock);
    if (!opened->writer) return;
    try {
      opened->writer->write(buffer);
    } catch (const std::exception&) {
    }
  };
}

void startIfRequested(AudioGraph& engine, OutputMeter& meter) {
  auto sink = fileSink(engine);
  if (!sink) return;
  {
    std::lock_guard lock(stateMutex);
    sinkOwner = &meter;
  }
  meter.setCaptureSink(std::move(sink));
  meter.ensureInstalled();
}

void finish() {
  std::lock_guard lock(stateMutex);
  if (!tapped || !file) return;
  if (sinkOwner) sinkOwner->setCaptureSink(nullptr);
  sinkOwner = nullptr;
  // Held here until the lock below is released: the sink may have been the only other owner.
  const std::shared_ptr<OpenFile> closing = std::move(file);
  std::lock_guard guard(closing->lock);
  try {
    if (closing->writer) closing->writer->close();
  } catch (const std::exception&) {
  }
  closing->writer.reset();
}

std::optional<std::string> tapDirectoryFrom(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string path = trimmed(*value);
  if (path.empty() || path[0] != '/' || !FileIO::isDirectory(path)) return std::nullopt;
  return path;
}

std::optional<std::string> tapDirectory() {
  static const std::optional<std::string> directory = tapDirectoryFrom(environment("TAMBRELIX_TAP"));
  return directory;
}

std::string tapFileName(int64_t secondsSince1970, const std::string& uuid) {
  return "tap-" + std::to_string(secondsSince1970) + "-" + uuid.substr(0, 4) + ".caf";
}

std::string rateText(double hz) {
  std::string text = NumberText::shortest(hz);
  if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
  return text;
}

std::string startLine(double outputIn, double outputOut, double mixerOut) {
  return "TAMBRELIX-RATE start: out.in=" + rateText(outputIn) + " out.out=" + rateText(outputOut) +
         " mixer.out=" + rateText(mixerOut);
}

std::string playLine(double fileRate, double nodeOut, double mixerOut, double device) {
  return "TAMBRELIX-RATE play: file=" + rateText(fileRate) + " node.out=" + rateText(nodeOut) +
         " mixer.out=" + rateText(mixerOut) + " device=" + rateText(device);
}

std::string setDeviceLine(double outputIn, double mixerOut) {
  return "TAMBRELIX-RATE setDevice: out.in=" + rateText(outputIn) + " mixer.out=" + rateText(mixerOut);
}

}  // namespace DebugOutputCapture
