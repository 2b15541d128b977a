#include "platform/media/AudioFileReader.h"

#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace AudioFixtures;

namespace {

constexpr uint32_t kFrames = 30011;  // not a multiple of any codec's block

// What the reader's length must equal: the source's frame count, the duration the container
// states (FFmpeg's own AAC encoder writes an edit list a few frames off), or only the frames a
// sequential read delivers (raw AAC states nothing).
enum class Length { source, container, self };

struct FormatCase {
  const char* name;      // output file name; its extension is the one under test
  std::string command;   // makes the file from "src.wav" (16-bit values in a float WAV); empty: the writer
  AudioFileType writerType;
  bool lossless;         // samples equal the source's
  Length length;
  uint32_t bits;         // bits per channel of the file (0: compressed)
  AudioContainer container;
};

std::vector<FormatCase> formatCases() {
  const std::string sox = "sox -D src.wav ";
  const std::string ff = "ffmpeg -nostdin -y -i src.wav ";
  return {
      {"float.wav", "", AudioFileType::wav, true, Length::source, 32, AudioContainer::wav},
      {"pcm16.wav", sox + "-b 16 -e signed pcm16.wav", {}, true, Length::source, 16, AudioContainer::wav},
      {"pcm24.wav", sox + "-b 24 pcm24.wav", {}, true, Length::source, 24, AudioContainer::wav},
      {"rf64.wav", ff + "-c:a pcm_s16le -rf64 always rf64.wav", {}, true, Length::source, 16, AudioContainer::rf64},
      {"pcm16.aif", sox + "-b 16 pcm16.aif", {}, true, Length::source, 16, AudioContainer::aiff},
      {"pcm24.aiff", sox + "-b 24 pcm24.aiff", {}, true, Length::source, 24, AudioContainer::aiff},
      {"pcm16.aifc", sox + "-b 16 -t aifc pcm16.aifc", {}, true, Length::source, 16, AudioContainer::aiff},
      {"float.aif", "", AudioFileType::aiff, true, Length::source, 32, AudioContainer::aiff},
      {"float.caf", "", AudioFileType::caf, true, Length::source, 32, AudioContainer::caf},
      {"pcm16.caf", sox + "-b 16 pcm16.caf", {}, true, Length::source, 16, AudioContainer::caf},
      {"pcm16.flac", sox + "-b 16 pcm16.flac", {}, true, Length::source, 0, AudioContainer::flac},
      {"pcm16.w64", sox + "-b 16 pcm16.w64", {}, true, Length::source, 16, AudioContainer::w64},
      {"pcm16.au", sox + "-b 16 pcm16.au", {}, true, Length::source, 16, AudioContainer::au},
      {"pcm16.snd", sox + "-b 16 -t au pcm16.snd", {}, true, Length::source, 16, AudioContainer::au},
      {"alac.m4a", ff + "-c:a alac -sample_fmt s16p alac.m4a", {}, true, Length::source, 0, AudioContainer::mp4},
      {"lame.mp3", ff + "-c:a libmp3lame -b:a 192k lame.mp3", {}, false, Length::source, 0, AudioContainer::mp3},
      {"aac.m4a", ff + "-c:a aac -b:a 160k aac.m4a", {}, false, Length::container, 0, AudioContainer::mp4},
      {"vorbis.ogg", ff + "-c:a libvorbis vorbis.ogg", {}, false, Length::source, 0, AudioContainer::ogg},
      {"adts.aac", ff + "-c:a aac adts.aac", {}, false, Length::self, 0, AudioContainer::adts},
  };
}

// The stream duration in frames that ffprobe reads from the container.
int64_t statedDuration(const std::string& path) {
  std::string command = "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long long value = -1;
  if (std::fscanf(pipe, "%lld", &value) != 1) value = -1;
  pclose(pipe);
  return value;
}

// The lag (decoded relative to source) with the largest correlation, over +-1200 frames.
int bestLag(const std::vector<float>& source, const std::vector<float>& decoded) {
  int best = 0;
  double bestScore = -1e300;
  for (int lag = -1200; lag <= 1200; ++lag) {
    double score = 0;
    for (size_t i = 2000; i < 10000; ++i) score += double(source[i]) * decoded[size_t(int64_t(i) + lag)];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

}  // namespace

TEST(AudioFileReader, ReadsEveryScannedFormatExactlyAndSeeksSampleAccurately) {
  TempFolder folder;
  const Channels source = testSignal(2, kFrames);
  write(folder.file("src.wav"), source);

  for (const auto& c : formatCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file(c.name);
    if (c.command.empty()) {
      write(path, source, 44100, c.writerType);
    } else {
      ASSERT_TRUE(run("cd " + folder.path() + " && " + c.command)) << c.command;
    }
    std::unique_ptr<AudioFileReader> reader;
    ASSERT_NO_THROW(reader = AudioFileReader::open(path));
    EXPECT_EQ(reader->fileFormat().container, c.container);
    EXPECT_EQ(reader->fileFormat().sampleRate, 44100);
    EXPECT_EQ(reader->fileFormat().channelCount, 2u);
    EXPECT_EQ(reader->fileFormat().bitsPerChannel, c.bits);
    EXPECT_EQ(reader->processingFormat(), AudioFormat::standard(44100, 2));
    if (c.length == Length::source) {
      EXPECT_EQ(reader->length(), int64_t(kFrames));
    }
    if (c.length == Length::container) {
      EXPECT_EQ(reader->length(), statedDuration(path));
    }

    const Channels all = readRest(*reader);
    ASSERT_EQ(int64_t(all[0].size()), reader->length()) << "sequential read delivers the stated length";
    if (c.lossless) {
      EXPECT_TRUE(all == source) << "samples differ from the source";
    } else if (c.length != Length::self) {
      EXPECT_EQ(bestLag(source[0], all[0]), 0) << "encoder delay not removed";
    }

    // Random positions and sizes, also on a second reader of the same file, must give exactly
    // the frames of the sequential pass.
    auto second = AudioFileReader::open(path);
    std::mt19937 random(7);
    const int64_t length = reader->length();
    for (int i = 0; i < 24; ++i) {
      AudioFileReader& r = (i % 2) ? *second : *reader;
      int64_t start = std::uniform_int_distribution<int64_t>(0, length - 1)(random);
      uint32_t count = std::uniform_int_distribution<uint32_t>(1, 5000)(random);
      r.setFramePosition(start);
      PcmBuffer buffer(r.processingFormat(), count);
      uint32_t got = r.read(buffer);
      ASSERT_EQ(int64_t(got), std::min<int64_t>(count, length - start)) << "at " << start;
      EXPECT_EQ(r.framePosition(), start + got);
      for (uint32_t ch = 0; ch < 2; ++ch) {
        for (uint32_t f = 0; f < got; ++f) {
          ASSERT_EQ(buffer.channel(ch)[f], all[ch][size_t(start + f)]) << "seek to " << start << " frame " << f;
        }
      }
    }
    reader->setFramePosition(length + 100);
    PcmBuffer buffer(reader->processingFormat(), 16);
    EXPECT_EQ(reader->read(buffer), 0u) << "nothing past the end";
  }
}

TEST(AudioFileReader, RefusesContentThatIsNotTheContainerItsExtensionNames) {
  TempFolder folder;
  const Channels source = testSignal(1, 2000);
  write(folder.file("real.wav"), source);
  ASSERT_TRUE(run("cd " + folder.path() + " && sox -D real.wav -b 16 real.aif && cp real.wav wav-as.mp3 && "
                  "cp real.aif aif-as.wav && cp real.wav wav-as.m4a && cp real.wav noextension"));
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"wav-as.mp3", false}, {"aif-as.wav", false}, {"wav-as.m4a", false}, {"noextension", true}, {"missing.wav", false},
  };
  for (const auto& c : cases) {
    bool opened = true;
    try {
      AudioFileReader::open(folder.file(c.name));
    } catch (const AudioFileError&) {
      opened = false;
    }
    EXPECT_EQ(opened, c.opens) << c.name;
  }
}

TEST(AudioFileReader, MultichannelWaveKeepsItsSpeakerLayout) {
  TempFolder folder;
  struct Case {
    uint32_t channels;
    std::optional<ChannelLayout> written;
    std::optional<ChannelLayout> read;
  };
  const Case cases[] = {
      {6, ChannelLayout{ChannelLayoutTag::mpeg5_1A, 0, {}}, ChannelLayout{ChannelLayoutTag::mpeg5_1A, 0, {}}},
      {8, ChannelLayout{ChannelLayoutTag::mpeg7_1C, 0, {}}, ChannelLayout{ChannelLayoutTag::mpeg7_1C, 0, {}}},
      {3, ChannelLayout{ChannelLayoutTag::useChannelBitmap, 0xB, {}},
       ChannelLayout{ChannelLayoutTag::useChannelBitmap, 0xB, {}}},
      {6, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string path = folder.file("multi.wav");
    write(path, testSignal(c.channels, 500), 48000, AudioFileType::wav, SampleEncoding::float32, c.written);
    auto reader = AudioFileReader::open(path);
    EXPECT_EQ(reader->processingFormat().channelCount, c.channels);
    EXPECT_EQ(reader->processingFormat().channelLayout, c.read) << c.channels;
    EXPECT_TRUE(readRest(*reader) == testSignal(c.channels, 500));
  }
}
