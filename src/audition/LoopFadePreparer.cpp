#include "audition/LoopFadePreparer.h"

#include "audio/GainRender.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/KeyedHash.h"
#include "platform/formats/NumberText.h"
#include "platform/formats/Uuid.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace LoopFadePreparer {
namespace {

struct Cache {
  std::mutex lock;
  std::map<std::string, std::string> entries;
  // One render lock per key, so a second first request waits for the first render.
  std::map<std::string, std::shared_ptr<std::mutex>> renderLocks;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// Shortest round-trip text with a fractional digit, in plain notation for the usual range
// ("0.0005", "2.0", "-0.35").
std::string numberText(double value) {
  const double magnitude = std::fabs(value);
  if (!std::isfinite(value) || (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16))) {
    return NumberText::shortest(value);
  }
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string out(text, result.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string base36(uint64_t value) {
  if (value == 0) return "0";
  std::string out;
  while (value) {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  }
  return out;
}

std::string renderFadedCopy(const std::string& path, double fadeInSeconds, double fadeOutSeconds, double inShape,
                            double outShape, const std::string& key) {
  auto source = AudioFileOpener::open(path);
  const double rate = source->processingFormat().sampleRate;
  const int64_t length = source->length();
  if (!(rate > 0) || length <= 0) throw RenderFailure("Source has no readable audio");
  const int64_t half = length / 2;
  const int64_t fadeIn = std::min<int64_t>(half, int64_t(std::max(0.0, fadeInSeconds) * rate));
  const int64_t fadeOut = std::min<int64_t>(half, int64_t(std::max(0.0, fadeOutSeconds) * rate));

  std::string error;
  auto base = Folders::temporaryFolder("TAMBRELIX-LoopFades", &error);
  if (!base) throw AudioFileError("Could not create the fade folder: " + error);
  const std::string folder = Paths::join(*base, base36(KeyedHash::hash(key)));
  if (auto failure = FileIO::createDirectories(folder, 0700))
    throw AudioFileError("Could not create " + folder + ": " + *failure);
  const std::string output = Paths::join(folder, Paths::stem(path) + "_loopfade.wav");
  // Written under a private name and moved into place, so no reader ever sees a partial copy.
  const std::string partial = output + ".partial-" + Uuid::make().substr(0, 8);
  try {
    GainRender::render(*source, partial, [&](int64_t n) {
      if (fadeIn > 0 && n < fadeIn) return float(shape(std::clamp(double(n) / double(fadeIn), 0.0, 1.0), inShape));
      if (fadeOut >= 1 && n >= length - fadeOut) {
        return float(shape(std::clamp(double(length - 1 - n) / double(fadeOut), 0.0, 1.0), outShape));
      }
      return 1.0f;
    });
  } catch (...) {
    FileIO::removeFile(partial).ignore("best effort: the render's own error is rethrown");
    throw;
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    FileIO::removeFile(partial).ignore("best effort: the failed move is what is reported");
    throw AudioFileError("Could not move the faded copy into place: " + output);
  }
  return output;
}

}  // namespace

double shape(double x, double s) {
  if (std::fabs(s) < 0.0001) return x;
  if (s > 0) return 1 - std::pow(1 - x, 1 + 3 * s);
  return std::pow(x, 1 - 3 * s);
}

std::string cacheKey(const std::string& path, double fadeIn, double fadeOut, double inShape, double outShape) {
  return path + "#" + numberText(fadeIn) + "#" + numberText(fadeOut) + "#" + numberText(inShape) + "#" +
         numberText(outShape);
}

std::string fadedFile(const std::string& path, double fadeIn, double fadeOut, double inShape, double outShape) {
  const std::string key = cacheKey(path, fadeIn, fadeOut, inShape, outShape);
  Cache& c = cache();
  std::shared_ptr<std::mutex> renderLock;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (auto it = c.entries.find(key); it != c.entries.end() && FileIO::exists(it->second)) return it->second;
    auto& slot = c.renderLocks[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    renderLock = slot;
  }
  std::lock_guard<std::mutex> rendering(*renderLock);
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (auto it = c.entries.find(key); it != c.entries.end() && FileIO::exists(it->second)) return it->second;
  }
  std::string url = renderFadedCopy(path, fadeIn, fadeOut, inShape, outShape, key);
  std::lock_guard<std::mutex> guard(c.lock);
  c.entries[key] = url;
  return url;
}

void forgetCache(const std::string& folder) {
  const std::string prefix = folder + "/";
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    it = it->first.compare(0, prefix.size(), prefix) == 0 ? c.entries.erase(it) : std::next(it);
  }
}

}  // namespace LoopFadePreparer
