/*
 * Answers the page's questions about loudness, selection edges and loop seams. The handlers check
 * their arguments and read the player before any work is queued, and the queued jobs hold copies
 * of the path and times, so a sound loaded meanwhile does not change what they measure.
 * suggestGain alone compares the loaded sound again before it answers. measureLevels serves both
 * fileLevels and suggestGain, and the seam correlation decides the fade in snapZeroCrossings.
 * Between messages only the level cache in the library is kept.
 */
#include "bridge/audition/LevelHandlers.h"

#include "analysis/TransientFinder.h"
#include "audio/LoopMatchFinder.h"
#include "audio/ZeroCrossingFinder.h"
#include "audition/PreviewPlayer.h"
#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "bridge/audition/PreviewHandlers.h"
#include "platform/files/FileIO.h"
#include "platform/formats/PathText.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace LevelHandlers {

namespace {

using json = nlohmann::json;

std::optional<std::string> currentFile(NativeBridge& b) { return b.previewPlayer().currentURL; }

double rounded(double value, double scale) { return std::round(value * scale) / scale; }

// An edge with no snap point keeps its own time. If the two snaps cross, both are dropped: a
// selection 1.00 to 1.10 snapped to 1.12 and 1.05 comes back as 1.00 to 1.10, since moving only
// one edge could still distort it.
json snapReply(double start, double end, std::optional<double> snappedStart, std::optional<double> snappedEnd) {
  double s = snappedStart.value_or(start), e = snappedEnd.value_or(end);
  return s <= e ? json{{"start", s}, {"end", e}} : json{{"start", start}, {"end", end}};
}

void fileLevels(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path || !b.allowedRoots().isAllowed(*path)) {
    reply.null();
    return;
  }
  // The cache lives in the library, whose queue a scan may keep busy: asked off the main thread.
  LibraryDatabase* database = &b.library();
  BackgroundReply::answer(reply, [database, path = *path]() -> json {
    // The same modification time goes into the lookup and the store, so it must be read before
    // measuring. A time that cannot be read counts as 0.
    double mtime = FileIO::modificationTime(path).value_or(0);
    if (auto cached = database->cachedLevels(path, mtime))
      return {{"peakDb", cached->peakDb}, {"rmsDb", cached->rmsDb}};
    auto levels = measureLevels(path);
    // An unreadable file answers null and stores nothing, so a later request measures it again.
    if (!levels) return nullptr;
    database->storeLevels(path, mtime, levels->peakDb, levels->rmsDb);
    return {{"peakDb", levels->peakDb}, {"rmsDb", levels->rmsDb}};
  });
}

void suggestGain(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  auto source = b.previewPlayer().sourceURL;
  if (!source) {
    reply.nullWithError("No track loaded");
    return;
  }
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  // The scan reads the whole file, so it runs in the background. The bridge is held weakly and
  // locked again only on the main queue, where the player is read.
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, source, reply] {
    auto levels = measureLevels(*source);
    MainQueue::async([weak, source, levels, reply] {
      auto bridge = weak.lock();
      // The answer must describe the sound loaded now.
      if (!bridge || !levels || bridge->previewPlayer().sourceURL != source) {
        reply.nullWithError("Peak scan failed");
        return;
      }
      reply.value({{"gainDb", suggestedGain(levels->peak)}});
    });
  });
}

namespace {

// The start and end seconds of a snap on the loaded file, kept inside the sound; answers the page
// itself when either is missing.
struct Range {
  std::string file;
  double start = 0, end = 0;
};

std::optional<Range> rangeOnLoadedFile(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto& player = b.previewPlayer();
  auto start = PreviewHandlers::soundTime(player, a.number(0)), end = PreviewHandlers::soundTime(player, a.number(1));
  auto file = currentFile(b);
  // Both arguments must be given and be numbers. The times were already clamped by soundTime, so a
  // start past the end of the sound arrives here as the sound's last moment and is not refused.
  if (a.count() < 2 || !start || !end || !file) {
    reply.nullWithError("No loaded file or invalid range");
    return std::nullopt;
  }
  return Range{*file, *start, *end};
}

}  // namespace

void snapTransients(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto range = rangeOnLoadedFile(b, a, reply);
  if (!range) return;
  double sensitivity = a.number(2).value_or(0.5);
  // The range is copied into the job because this function returns before the job needs it.
  BackgroundReply::answer(reply, [file = range->file, s = range->start, e = range->end, sensitivity]() -> json {
    return snapReply(s, e, TransientFinder::nearestTransient(file, s, sensitivity),
                     TransientFinder::nearestTransient(file, e, sensitivity));
  });
}

void snapZeroPoints(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto range = rangeOnLoadedFile(b, a, reply);
  if (!range) return;
  BackgroundReply::answer(reply, [file = range->file, s = range->start, e = range->end]() -> json {
    return snapReply(s, e, ZeroCrossingFinder::nearestZeroCrossing(file, s, 0.05),
                     ZeroCrossingFinder::nearestZeroCrossing(file, e, 0.05));
  });
}

void snapZeroCrossings(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto range = rangeOnLoadedFile(b, a, reply);
  if (!range) return;
  BackgroundReply::answer(reply, [file = range->file, s = range->start, e = range->end]() -> json {
    // The seam is measured from the earlier to the later time, so a selection sent backwards comes
    // back in order.
    double lo = std::min(s, e), hi = std::max(s, e);
    auto correlation = LoopMatchFinder::seamCorrelation(file, lo, hi);
    // Without a correlation there is no basis for a fade, so both extra fields are left out and
    // the page gets just the ordered range.
    if (!correlation) return json{{"start", lo}, {"end", hi}};
    return json{{"start", lo},
                {"end", hi},
                {"correlation", *correlation},
                {"loopFadeSeconds", suggestedLoopFade(hi - lo, *correlation)}};
  });
}

void getTransientMap(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  std::string path = a.path(0).value_or("");
  auto file = currentFile(b);
  if (!file) {
    reply.nullWithError("No loaded file");
    return;
  }
  // The comparison is on the text of the paths alone: "/a/./b.wav" equals "/a/b.wav", but links
  // are not followed and the disk is not touched.
  auto standard = [](const std::string& p) { return std::filesystem::path(p).lexically_normal().string(); };
  if (standard(*file) != standard(path)) {
    reply.nullWithError("Not loaded yet");
    return;
  }
  BackgroundReply::answer(reply, [file = *file, path]() -> json {
    json times = json::array(), strength = json::array();
    // When no map can be made the reply still has both lists, empty. They are filled in step, so
    // index i in one belongs to index i in the other.
    for (const auto& onset : TransientFinder::map(file).value_or(std::vector<TransientFinder::Onset>{})) {
      // Times keep four decimals and strengths three, which shortens the message: 1.23456 s is
      // sent as 1.2346.
      times.push_back(rounded(onset.seconds, 10000));
      strength.push_back(rounded(double(onset.strength), 1000));
    }
    return json{{"path", PathText::toJson(path)}, {"times", times}, {"strength", strength}};
  });
}

void fileSeamQuality(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto path = a.path(0);
  if (!path || !b.allowedRoots().isAllowed(*path)) {
    reply.null();
    return;
  }
  BackgroundReply::answer(reply, [path = *path]() -> json {
    try {
      auto reader = AudioFileOpener::open(path);
      double rate = reader->processingFormat().sampleRate;
      if (rate <= 0) return json(nullptr);
      // The whole file is treated as one loop, from 0 to its length in seconds. The rate check
      // above keeps this division from a zero divisor.
      auto correlation = LoopMatchFinder::seamCorrelation(path, 0, double(reader->length()) / rate);
      return correlation ? json(*correlation) : json(nullptr);
    } catch (const std::exception&) {
      return json(nullptr);
    }
  });
}

}  // namespace

std::optional<Levels> measureLevels(const std::string& path) {
  try {
    auto reader = AudioFileOpener::open(path);
    PcmBuffer buffer(reader->processingFormat(), 262144);
    float peak = 0;
    double squares = 0;
    int64_t samples = 0;
    while (reader->framePosition() < reader->length()) {
      uint32_t frames = reader->read(buffer, 262144);
      // A read that yields no frames ends the loop even before the stated length; otherwise the
      // position would stand still and the loop would not end.
      if (frames == 0 || !buffer.floatChannelData()) break;
      for (uint32_t c = 0; c < buffer.format().channelCount; ++c) {
        const float* x = buffer.floatChannelData()[c];
        for (uint32_t i = 0; i < frames; ++i) {
          peak = std::max(peak, std::fabs(x[i]));
          squares += double(x[i]) * x[i];
        }
      }
      // Samples are counted over all channels, to match the sum of squares: 1,000 stereo frames
      // add 2,000. The RMS is therefore one figure for all channels together.
      samples += int64_t(buffer.format().channelCount) * frames;
    }
    Levels out;
    out.peak = peak;
    // The logarithm of 0 is minus infinity, so silence gets -120 instead. A peak of 0.5 gives
    // about -6.02 dB.
    out.peakDb = peak > 0 ? 20 * std::log10(double(peak)) : -120;
    double mean = samples > 0 ? squares / double(samples) : 0;
    out.rmsDb = mean > 0 ? 20 * std::log10(std::sqrt(mean)) : -120;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double suggestedGain(double peak) {
  // Written as a negated comparison so that NaN also ends here with 0, as do peaks too small to
  // divide by sensibly.
  if (!(float(peak) > 1e-5f)) return 0;
  // The constant is -1 dB as a linear value. A peak of 0.5 gives about +5.02 dB, 1.0 gives -1 dB,
  // and 0.01 would need 39 dB but stops at 24.
  return std::min(20 * std::log10(0.8912509083747864 / peak), 24.0);
}

double suggestedLoopFade(double length, double correlation) {
  if (!(length > 0)) return 0;
  double c = std::min(correlation, 1.0);
  // The fade shrinks in a straight line as the correlation grows: 0.5 gives 0.08 - 0.0385 = 0.0415
  // s. Zero or negative correlation takes the full 0.08 s.
  double m = correlation <= 0 ? 0.08 : 0.08 - 0.077 * c;
  // Short loops are ruled by their length: 0.1 s allows only 0.0125 s, whatever longer fade the
  // correlation asks for.
  double fade = std::min(length * 0.125, m);
  return std::isnan(fade) || fade < 0 ? 0 : fade;
}

void install(NativeBridge& bridge) {
  bridge.addHandler("fileLevels", fileLevels);
  bridge.addHandler("suggestGain", suggestGain);
  bridge.addHandler("snapTransients", snapTransients);
  bridge.addHandler("getTransientMap", getTransientMap);
  bridge.addHandler("snapZeroPoints", snapZeroPoints);
  bridge.addHandler("snapZeroCrossings", snapZeroCrossings);
  bridge.addHandler("fileSeamQuality", fileSeamQuality);
}

}  // namespace LevelHandlers
