/*
 * Mixes clips into one WAV by walking the output timeline in blocks and, on request, runs a
 * finished file through the effects offline. premix checks the length, has makeVoice turn each
 * clip into a Voice, then for each block clears a buffer, adds what the voices render and writes
 * it out. A voice pulls its own file frames, either directly or as the input of its rate
 * converter, so the mixing loop counts in output frames alone. applyMixFX takes a file path and
 * gives back a new mixdown or the same path.
 */
#include "compose/MixRenderer.h"

#include "compose/MixCurveBaker.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/graph/ChannelMixMatrix.h"
#include "platform/graph/MixerNode.h"
#include "platform/graph/SampleRateConverter.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/queues/Log.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace MixRenderer {

namespace {

// One clip while the mix renders: its segment, read block by block (through a rate converter
// when the file is not at the output rate), mapped to stereo with its levels folded in.
struct Voice {
  std::unique_ptr<AudioFileReader> reader;
  int64_t startSample = 0;                  // on the output timeline
  int64_t framesLeft = 0;                   // of the segment, in file frames
  std::array<std::vector<float>, 2> gains;  // per output side, one per file channel
  bool silent = false;                      // not audible: counted, but never read nor added
  // Set once a render comes back short; the mixing loop then passes the voice over for good.
  bool ended = false;
  std::unique_ptr<SampleRateConverter> converter;
  // The read buffer in the file's format; without a converter the mixing loop also takes its
  // samples from here.
  std::unique_ptr<PcmBuffer> block;

  // Reads up to frames file frames of the segment into channels.
  uint32_t pull(float* const* channels, uint32_t frames) {
    // Capped at what the segment has left, so a clip stops at its trim end even when the file goes
    // on.
    const auto wanted = uint32_t(std::min<int64_t>(frames, framesLeft));
    if (wanted == 0) return 0;
    PcmBuffer& scratch = *block;
    uint32_t got = 0;
    try {
      got = reader->read(scratch, std::min(wanted, scratch.frameCapacity()));
    } catch (const AudioFileError& error) {
      Log::writef("TAMBRELIX: MixRenderer - read failed in %s: %s", reader->path().c_str(), error.what());
      got = 0;
    }
    // A read that yields nothing, by failure or at the end of the file, ends the segment: later
    // pulls answer 0 at once and the rest of the mix goes on without this clip.
    framesLeft = got == 0 ? 0 : framesLeft - got;
    // Without a converter the caller passes the scratch buffer's own channels, and the samples are
    // already in place.
    if (channels != scratch.floatChannelData()) {
      for (uint32_t c = 0; c < scratch.format().channelCount; ++c) {
        std::copy_n(scratch.floatChannelData()[c], got, channels[c]);
      }
    }
    return got;
  }

  // Renders up to frames output frames into the voice's own block; fewer at the end.
  uint32_t render(uint32_t frames) {
    if (!converter) return pull(block->floatChannelData(), frames);
    return converter->render(conversionOut.data(), frames,
                             [this](float* const* channels, uint32_t n) { return pull(channels, n); });
  }

  // conversionOut holds pointers into these vectors, so they must not be resized once makeVoice
  // has taken the pointers.
  std::vector<std::vector<float>> conversionStore;
  std::vector<float*> conversionOut;
};

int64_t roundHalfAway(double value) { return int64_t(std::llround(value)); }

// Answers null for a clip that cannot be opened, has no usable rate or channels, has an empty
// range or begins past the end of its file; premix leaves such a clip out.
std::unique_ptr<Voice> makeVoice(const MixTrack& track, bool anySoloed) {
  const double volume = track.playerVolume(anySoloed);
  // A clip nobody hears is only checked for readability: its faded copy would have the source's
  // rate and length, so it is not baked.
  const std::string file = volume == 0 ? track.path : MixCurveBaker::sourceURL(track);
  std::unique_ptr<AudioFileReader> reader = AudioFileOpener::openIfReadable(file);
  if (!reader) return nullptr;
  const AudioFormat format = reader->processingFormat();
  const double rate = format.sampleRate;
  // Written as a negated comparison so that a rate that is not a number is refused too.
  if (!(rate > 0) || format.channelCount == 0) return nullptr;
  // The frame is worked out for the file actually opened, which may be a baked copy and not the
  // clip's source.
  const int64_t first = MixCurveBaker::frameInFile(track, file, rate, int64_t(rate * std::max(track.trimStart, 0.0)));
  const int64_t count = roundHalfAway(rate * std::max(track.trimEnd - track.trimStart, 0.0));
  if (count <= 0 || first >= reader->length()) return nullptr;

  auto voice = std::make_unique<Voice>();
  // Counted as readable, but nothing of it is heard, so nothing is read.
  voice->silent = volume == 0;
  // A silent voice goes back without reader or block, so it must never be rendered.
  if (voice->silent) return voice;
  voice->startSample = roundHalfAway(outputRate * std::max(track.offsetSeconds, 0.0));
  voice->framesLeft = count;
  reader->setFramePosition(first);
  const std::vector<float> matrix = ChannelMixMatrix::make(format, outputChannels);
  const auto pan = float(track.clampedPan());
  for (uint32_t side = 0; side < outputChannels; ++side) {
    const double balance = MixerNode::balance(pan, side);
    for (uint32_t c = 0; c < format.channelCount; ++c) {
      // Mapping, volume and balance are folded into one factor here, leaving the mixing loop one
      // multiplication per sample. A mapping factor of 1, a volume of 0.5 and a balance of 0.6
      // give 0.3.
      voice->gains[side].push_back(float(matrix[side * format.channelCount + c] * volume * balance));
    }
  }
  // Must hold the largest step: premix takes a short render as the clip's end, so a smaller block
  // would cut off a clip that needs no converter.
  voice->block = std::make_unique<PcmBuffer>(format, largestStep);
  if (rate != outputRate) {
    voice->converter = std::make_unique<SampleRateConverter>(rate, outputRate, format.channelCount,
                                                             SampleRateConverter::Quality::veryHigh, largestStep);
    voice->conversionStore.assign(format.channelCount, std::vector<float>(largestStep));
    for (auto& channel : voice->conversionStore) voice->conversionOut.push_back(channel.data());
  }
  voice->reader = std::move(reader);
  return voice;
}

}  // namespace

Premix premix(const std::vector<MixTrack>& tracks) {
  if (tracks.empty()) throw RenderFailure("No tracks");
  const bool anySoloed = MixTrack::anySoloed(tracks);
  double length = 0;
  for (const auto& track : tracks) {
    // A clip at offset 10 s with the range 2 s to 5 s ends at 13 s. Silent and unreadable clips
    // count too, so muting the last clip does not shorten the mix.
    length = std::max(length, std::max(track.offsetSeconds, 0.0) + std::max(track.trimEnd - track.trimStart, 0.0));
  }
  if (!(length > 0)) throw RenderFailure("Empty mix");
  if (length > longestMixSeconds) throw RenderFailure("Mix too long");

  std::vector<std::unique_ptr<Voice>> voices;
  for (const auto& track : tracks) {
    ExportProgress::checkCancelled();
    if (auto voice = makeVoice(track, anySoloed)) voices.push_back(std::move(voice));
  }
  // Silent voices are in the list, so a mix with every clip muted renders as silence and does not
  // fail here.
  if (voices.empty()) throw RenderFailure("No readable tracks");

  std::string error;
  auto folder = Folders::temporaryFolder("TAMBRELIX-MixRenders", &error);
  if (!folder) throw RenderFailure(error);
  const std::string url = Paths::join(*folder, "premix_" + Uuid::make().substr(0, 6) + ".wav");
  AudioWriterSettings settings;
  settings.fileType = AudioFileType::wav;
  settings.sampleRate = outputRate;
  settings.channelCount = outputChannels;
  settings.encoding = SampleEncoding::float32;
  auto writer = AudioFileWriter::create(url, settings);

  PcmBuffer out(AudioFormat{outputRate, outputChannels, std::nullopt}, largestStep);
  const int64_t total = roundHalfAway(length * outputRate);
  int64_t done = 0;
  while (done < total) {
    ExportProgress::checkCancelled();
    // The last step is whatever remains: 10,000 frames are written as 4,096, 4,096 and 1,808.
    const auto step = uint32_t(std::min<int64_t>(total - done, largestStep));
    for (uint32_t side = 0; side < outputChannels; ++side) std::fill_n(out.floatChannelData()[side], step, 0.0f);
    for (auto& voice : voices) {
      if (voice->silent || voice->ended || voice->startSample >= done + step) continue;
      // Only the block in which a clip begins has a skip. A clip starting at 5,000, in the block
      // from 4,096, is added from frame 904 on and asked for 3,192 frames; later blocks continue
      // where its reader stopped.
      const auto skip = uint32_t(std::max<int64_t>(voice->startSample - done, 0));
      const uint32_t got = voice->render(step - skip);
      if (got < step - skip) voice->ended = true;
      const float* const* in = voice->converter ? voice->conversionOut.data() : voice->block->floatChannelData();
      for (uint32_t side = 0; side < outputChannels; ++side) {
        float* target = out.floatChannelData()[side] + skip;
        const auto& gains = voice->gains[side];
        for (size_t c = 0; c < gains.size(); ++c) {
          const float g = gains[c];
          if (g == 0) continue;
          const float* source = in[c];
          for (uint32_t k = 0; k < got; ++k) target[k] += g * source[k];
        }
      }
    }
    writer->write(out.floatChannelData(), step);
    done += step;
    ExportProgress::sub(double(done) / double(total));
  }
  // Closed before the path is handed out, as the caller may open the file next.
  writer->close();
  return {url, length};
}

std::string applyMixFX(const std::string& url, const std::vector<FXOfflineRenderer::Slot>& slots, bool includeTail) {
  if (slots.empty()) return url;
  try {
    auto reader = AudioFileOpener::open(url);
    const double rate = reader->processingFormat().sampleRate;
    const int64_t frames = reader->length();
    reader.reset();
    if (!(rate > 0) || frames < 1) return url;
    auto wet = FXOfflineRenderer::renderWet(
        {.source = url, .endSeconds = double(frames) / rate, .slots = slots, .includeTail = includeTail});
    // The fade is asked for only when there is a tail. It lasts 8 ms, cut to whole frames: 352 at
    // 44,100 Hz.
    const int64_t fade = wet.tailFrames >= 1 ? int64_t(rate * 0.008) : 0;
    return FXOfflineRenderer::mixdown(
        url, 0, frames, wet, [](double) { return 1.0; }, frames + wet.tailFrames, rate, fade);
  } catch (const ExportProgress::Cancelled&) {
    // Passed on ahead of the general handler, so a cancelled export is not answered with the dry
    // file.
    throw;
  } catch (const std::exception& error) {
    Log::writef("TAMBRELIX: MixRenderer - FX failed, exporting dry mix: %s", error.what());
    return url;
  }
}

}  // namespace MixRenderer
