#include "platform/media/AudioFileReader.h"

#include "platform/files/FileIO.h"
#include "platform/files/GrowingFile.h"
#include "support/AudioFixtures.h"
#include "support/LongPaths.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

using namespace AudioFixtures;

namespace {

constexpr uint32_t kFrames = 30011;  // not a multiple of any codec's block

// What the reader's length must equal: the source's frame count, the duration the container
// states (FFmpeg's own AAC encoder writes an edit list a few frames off), or only the frames a
// sequential read delivers (raw AAC states nothing).
enum class Length { source, container, self };

struct FormatCase {
  const char* name;     // output file name; its extension is the one under test
  std::string command;  // makes the file from "src.wav" (16-bit values in a float WAV); empty: the writer
  AudioFileType writerType;
  bool lossless;  // samples equal the source's
  Length length;
  uint32_t bits;  // bits per channel of the file (0: compressed)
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
      // Written through a pipe, the stream states no length.
      {"piped.flac",
       ff + "-sample_fmt s16 -f flac - | tee piped.flac",
       {},
       true,
       Length::source,
       0,
       AudioContainer::flac},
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
  std::string command =
      "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 '" + path + "'";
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
  ASSERT_TRUE(run("cd " + folder.path() +
                  " && sox -D real.wav -b 16 real.aif && cp real.wav wav-as.mp3 && "
                  "cp real.aif aif-as.wav && cp real.wav wav-as.m4a && cp real.wav noextension"));
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"wav-as.mp3", false}, {"aif-as.wav", false},  {"wav-as.m4a", false},
      {"noextension", true}, {"missing.wav", false},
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

// A file that fails to open closes its own descriptor once: never one that another thread of the
// process opened meanwhile under the same number (a library's database, a sound system's pipe).
TEST(AudioFileReader, AFileThatFailsToOpenClosesNoOtherThreadsDescriptor) {
  TempFolder folder;
  const std::string notAudio = folder.write("notes.wav", "not a sound at all, only words");
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    while (!stop) {
      try {
        AudioFileReader::open(notAudio);
      } catch (const AudioFileError&) {
      }
    }
  });
  int lost = 0;
  for (int i = 0; i < 100000 && lost == 0; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte;
    if (::read(fd, &byte, 1) < 0 && errno == EBADF)
      ++lost;  // closed under us: not ours to close again
    else
      ::close(fd);
  }
  stop = true;
  opener.join();
  EXPECT_EQ(lost, 0) << "a descriptor of this thread was closed by the failed opening";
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

namespace {

uint32_t bigEndian32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

void putBigEndian32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = char(uint8_t(value >> (24 - 8 * i)));
}

// Makes an MPEG-4 file state `duration` units of `timescale` however little audio it holds:
// the movie, track and media headers, the edit list and the sample durations all say so.
std::string claimDuration(std::string bytes, uint32_t timescale, uint32_t duration) {
  auto box = [&](const char* type) {
    size_t at = bytes.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    return at;
  };
  size_t at = box("mvhd");
  putBigEndian32(bytes, at + 16, timescale);
  putBigEndian32(bytes, at + 20, duration);
  putBigEndian32(bytes, box("tkhd") + 24, duration);
  at = box("mdhd");
  putBigEndian32(bytes, at + 16, timescale);
  putBigEndian32(bytes, at + 20, duration);
  at = box("elst");
  putBigEndian32(bytes, at + 12, duration);
  putBigEndian32(bytes, at + 16, 0);
  // One entry giving every sample an equal share.
  at = box("stts");
  uint32_t samples = 0;
  for (uint32_t i = 0; i < bigEndian32(bytes, at + 8); ++i) samples += bigEndian32(bytes, at + 12 + 8 * i);
  putBigEndian32(bytes, at + 8, 1);
  putBigEndian32(bytes, at + 12, samples);
  putBigEndian32(bytes, at + 16, duration / samples);
  return bytes;
}

}  // namespace

TEST(AudioFileReader, StatedDurationIsCheckedAgainstWhatTheFileHolds) {
  TempFolder folder;
  const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.1 -ar 44100 ";
  ASSERT_TRUE(run("cd " + folder.path() + " && " + ff + "-c:a alac alac.m4a && " + ff + "-c:a aac aac.m4a"));
  struct Case {
    const char* source;
    uint32_t timescale;
    uint32_t duration;
  };
  const Case cases[] = {
      {"alac.m4a", 44100, 10 * 3600 * 44100},  // ten hours
      {"aac.m4a", 44100, 10 * 3600 * 44100},
      {"alac.m4a", 1, 4294967295u},  // 136 years
      {"aac.m4a", 1, 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " claiming " + std::to_string(c.duration) + "/" + std::to_string(c.timescale));
    auto bytes = FileIO::read(folder.file(c.source));
    ASSERT_TRUE(bytes);
    const std::string path = folder.write("claims.m4a", claimDuration(*bytes, c.timescale, c.duration));
    std::unique_ptr<AudioFileReader> reader;
    try {
      reader = AudioFileReader::open(path);
    } catch (const AudioFileError&) {
      continue;  // refusing the file is as good as reading what it holds
    }
    EXPECT_LE(reader->length(), 4410 + 4096) << "length taken from the header";
    Channels all;
    try {
      all = readRest(*reader);
    } catch (const AudioFileError&) {
      continue;
    }
    EXPECT_EQ(int64_t(all[0].size()), reader->length());
  }
}

// A FLAC whose STREAMINFO claims `total` frames (36 bits after rate, channels and bit depth).
std::string claimFlacTotal(std::string bytes, uint64_t total) {
  bytes[21] = char((uint8_t(bytes[21]) & 0xF0) | uint8_t(total >> 32 & 0x0F));
  for (int i = 0; i < 4; ++i) bytes[size_t(22 + i)] = char(total >> (24 - 8 * i) & 0xFF);
  return bytes;
}

TEST(AudioFileReader, FlacStatedLengthIsCheckedAgainstWhatTheFileHolds) {
  TempFolder folder;
  ASSERT_TRUE(run("cd " + folder.path() +
                  " && ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.1 -ar 44100 -c:a flac a.flac"));
  auto bytes = FileIO::read(folder.file("a.flac"));
  ASSERT_TRUE(bytes && bytes->size() > 42 && bytes->compare(0, 4, "fLaC") == 0);
  const uint64_t claims[] = {(uint64_t(1) << 36) - 1, uint64_t(10) * 3600 * 44100, 4410};
  for (uint64_t claim : claims) {
    SCOPED_TRACE("claiming " + std::to_string(claim));
    const std::string path = folder.write("claims.flac", claimFlacTotal(*bytes, claim));
    auto reader = AudioFileReader::open(path);
    EXPECT_EQ(reader->length(), 4410) << "length taken from the header";
    EXPECT_EQ(int64_t(readRest(*reader)[0].size()), 4410);
  }
}

TEST(AudioFileReader, StreamThatChangesItsChannelCountReadsInTheOpenedLayout) {
  TempFolder folder;
  const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.3 -c:a aac -f adts ";
  ASSERT_TRUE(run("cd " + folder.path() + " && " + ff + "-ac 4 four.aac && " + ff + "-ac 1 one.aac && " +
                  "cat four.aac one.aac > changes.aac && echo"));
  auto reader = AudioFileReader::open(folder.file("changes.aac"));
  EXPECT_EQ(reader->processingFormat().channelCount, 4u);
  const Channels all = readRest(*reader);
  ASSERT_EQ(int64_t(all[0].size()), reader->length());
  EXPECT_GT(reader->length(), 2 * 13230 - 4096) << "both parts decoded";
  // The mono part fills every channel.
  const size_t late = size_t(reader->length()) - 2000;
  EXPECT_NE(all[0][late], 0.0f);
  for (const auto& channel : all) EXPECT_EQ(channel[late], all[0][late]);
}

TEST(AudioFileReader, ReachesNoDemuxerOrFileBeyondTheAudioContainers) {
  TempFolder folder;
  ASSERT_TRUE(
      run("cd " + folder.path() + " && ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.2 -c:a aac -f adts named.aac"));
  const std::string named = folder.file("named.aac");
  // A WAV whose LIST and INFO comment claim 4 GB and 1.6 GB.
  write(folder.file("small.wav"), testSignal(1, 4000));
  std::string wav = *FileIO::read(folder.file("small.wav"));
  const size_t afterFormat = 20 + size_t(uint8_t(wav[16])) + (size_t(uint8_t(wav[17])) << 8);
  wav.insert(afterFormat, std::string("LIST\xF0\xFF\xFF\xFFINFOICMT\x00\x00\x00\x60", 20) + std::string(64, 'x'));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"playlist.xyz", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + named + "\n#EXT-X-ENDLIST\n"},
      {"playlist.aac", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + named + "\n#EXT-X-ENDLIST\n"},
      {"list.xyz", "ffconcat version 1.0\nfile '" + named + "'\n"},
      {"huge-info.xyz", wav},
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(AudioFileReader::open(folder.write(c.name, c.bytes)), AudioFileError);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes taken on the way to refusing";
}

TEST(AudioFileReader, ReadsFilesWhosePathsExceedTheSystemLimit) {
  TempFolder folder;
  const Channels source = testSignal(2, 3000);
  write(folder.file("src.wav"), source);
  ASSERT_TRUE(run("cd " + folder.path() +
                  " && sox -D src.wav -b 16 a.flac && sox -D src.wav -b 16 a.aif && "
                  "ffmpeg -nostdin -v error -y -i src.wav -c:a alac a.m4a"));
  for (size_t bytes : {size_t(1100), size_t(5000)}) {
    const std::string base = folder.file(std::to_string(bytes));
    mkdir(base.c_str(), 0700);
    const std::string deep = LongPaths::makeDeepFolder(base, bytes);
    for (const char* name : {"a.flac", "a.aif", "a.m4a"}) {
      SCOPED_TRACE(std::to_string(bytes) + " " + name);
      ASSERT_TRUE(run("cp " + folder.file(name) + " " + folder.file("copy")));
      ASSERT_TRUE(LongPaths::moveInto(folder.file("copy"), deep, name));
      std::unique_ptr<AudioFileReader> reader;
      ASSERT_NO_THROW(reader = AudioFileReader::open(deep + "/" + name));
      EXPECT_TRUE(readRest(*reader) == source);
    }
  }
}

namespace {

// Unlinked regular files this process holds open with data in them: the decode spools.
int openSpools() {
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_size > 0) ++count;
  }
  return count;
}

}  // namespace

TEST(AudioFileReader, LongCompressedFilesStreamTheFramesOfOneSharedDecode) {
  TempFolder folder;
  const std::string ff =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=90 -f lavfi -i sine=f=660:d=90 "
      "-filter_complex amerge=inputs=2 -ar 44100 ";
  ASSERT_TRUE(run("cd " + folder.path() + " && " + ff + "-c:a aac aac.m4a && " + ff + "-c:a alac alac.m4a"));
  for (const char* name : {"aac.m4a", "alac.m4a"}) {
    SCOPED_TRACE(name);
    // The reference: a copy of the file, a decode of its own, read once it has ended.
    const std::string copy = folder.file(std::string("copy-") + name);
    ASSERT_TRUE(run("cp " + folder.file(name) + " " + copy));
    auto whole = AudioFileReader::open(copy);
    PcmBuffer first(whole->processingFormat(), 1);
    whole->read(first);
    whole->setFramePosition(0);
    while (whole->framesReady() < whole->length()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Channels reference = readRest(*whole);
    ASSERT_EQ(int64_t(reference[0].size()), whole->length());
    whole.reset();

    // Readers of the same file, far ahead of the decode, in the middle and from the start.
    const int spoolsBefore = openSpools();
    auto ahead = AudioFileReader::open(folder.file(name));
    auto middle = AudioFileReader::open(folder.file(name));
    auto start = AudioFileReader::open(folder.file(name));
    const int64_t length = ahead->length();
    ASSERT_EQ(length, int64_t(reference[0].size()));
    auto expectFrames = [&](AudioFileReader& reader, int64_t at, uint32_t count) {
      reader.setFramePosition(at);
      PcmBuffer buffer(reader.processingFormat(), count);
      ASSERT_EQ(int64_t(reader.read(buffer)), std::min<int64_t>(count, length - at));
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t f = 0; f < buffer.frameLength(); ++f)
          ASSERT_EQ(buffer.channel(c)[f], reference[c][size_t(at + f)]) << "at " << at << " frame " << f;
    };
    expectFrames(*ahead, length - 3000, 5000);
    expectFrames(*middle, length / 2 + 17, 7000);
    EXPECT_TRUE(readRest(*start) == reference);
    EXPECT_EQ(openSpools() - spoolsBefore, 1) << "one decode for every reader of the file";
  }
}

TEST(AudioFileReader, AListeningReaderFarAheadOfTheDecodeStartsThereAtOnce) {
  // Twenty minutes; a listening reader asks for a point near the end right after opening.
  // AAC is a half minute of gliding tone joined to itself without re-encoding (the joints give
  // packets stated durations unlike the frames they decode to); ALAC is encoded whole.
  TempFolder folder;
  const std::string glide = "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*(300+200*t)*t):s=44100:d=30\" ";
  struct Case {
    const char* name;
    std::string make;
    float tolerance;  // largest difference from the decode from the start
  } cases[] = {
      {"aac.m4a",
       glide + "-c:a aac part.m4a && for i in $(seq 40); do echo \"file 'part.m4a'\"; done > parts.txt && " +
           "ffmpeg -nostdin -v error -y -f concat -i parts.txt -c copy aac.m4a",
       1e-3f},
      {"alac.m4a", "-f lavfi -i anoisesrc=r=11025:a=0.3:d=1200 -c:a alac alac.m4a", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run("cd " + folder.path() + " && ffmpeg -nostdin -v error -y " + c.make));
    auto listening = AudioFileReader::open(folder.file(c.name));
    auto exact = AudioFileReader::open(folder.file(c.name));  // the same shared decode
    listening->setForListening(true);
    const double rate = listening->processingFormat().sampleRate;
    const int64_t at = listening->length() - int64_t(rate * 20) + 13;
    const auto count = uint32_t(rate);
    listening->setFramePosition(at);
    exact->setFramePosition(at);
    PcmBuffer heard(listening->processingFormat(), count);
    // Read as soon as any of it is there: the rest comes while it is read.
    while (listening->framesReady() == 0) std::this_thread::yield();
    ASSERT_EQ(listening->read(heard), count);
    EXPECT_EQ(exact->framesReady(), 0) << "served before the shared decode got there";

    // The same frames from the decode from the start.
    PcmBuffer reference(exact->processingFormat(), count);
    ASSERT_EQ(exact->read(reference), count);
    float worst = 0;
    for (uint32_t f = 0; f < count; ++f)
      worst = std::max(worst, std::fabs(heard.channel(0)[f] - reference.channel(0)[f]));
    EXPECT_LE(worst, c.tolerance);
    // Once the shared decode has passed the point the reader plays its frames again.
    PcmBuffer later(listening->processingFormat(), count);
    ASSERT_EQ(exact->read(reference), count);
    ASSERT_EQ(listening->read(later), count);
    for (uint32_t f = 0; f < count; ++f) ASSERT_EQ(later.channel(0)[f], reference.channel(0)[f]) << f;
  }
}

TEST(AudioFileReader, DamagedOrCutCompressedFilesFailCleanlyForEveryReader) {
  TempFolder folder;
  ASSERT_TRUE(run("cd " + folder.path() +
                  " && ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=60 -c:a aac -movflags +faststart a.m4a"));
  auto bytes = FileIO::read(folder.file("a.m4a"));
  ASSERT_TRUE(bytes && bytes->size() > 100000);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string damaged = *bytes;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 20000; ++i) damaged[i] = char(0xFF ^ (i * 7));
  const Case cases[] = {{"damaged.m4a", damaged}, {"cut.m4a", bytes->substr(0, bytes->size() / 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.write(c.name, c.bytes);
    std::unique_ptr<AudioFileReader> readers[2];
    try {
      for (auto& reader : readers) reader = AudioFileReader::open(path);
    } catch (const AudioFileError&) {
      continue;  // refusing the file is clean
    }
    // Both readers share the decode: each reads every frame it states or throws, and alike.
    bool failed[2] = {false, false};
    for (int i : {1, 0}) {
      try {
        EXPECT_EQ(int64_t(readRest(*readers[i])[0].size()), readers[i]->length());
      } catch (const AudioFileError&) {
        failed[i] = true;
      }
    }
    EXPECT_EQ(failed[0], failed[1]) << "the readers agree";
  }
}

namespace {

// A transfer into a file as a download writes it: the announced size at once, bytes as they come.
class Arrival {
 public:
  Arrival(const std::string& path, int64_t size) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    file_ = GrowingFile::start(fd_);
    EXPECT_EQ(::ftruncate(fd_, off_t(size)), 0);
    file_->announce(size);
  }
  ~Arrival() { ::close(fd_); }
  void add(const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), off_t(written_)), ssize_t(bytes.size()));
    written_ += int64_t(bytes.size());
    file_->grew(written_);
  }
  void end(bool failed) { file_->end(failed); }

 private:
  int fd_ = -1;
  int64_t written_ = 0;
  std::shared_ptr<GrowingFile> file_;
};

TEST(AudioFileReader, FilesStillArrivingReadWhatIsInAndEndCleanlyWhenTheTransferBreaksOff) {
  TempFolder folder;
  // Long enough that half of it is well past any header and read-ahead.
  constexpr uint32_t frames = 4 * 44100;
  const Channels data = testSignal(2, frames);
  write(folder.file("src.wav"), data);
  ASSERT_TRUE(run("cd " + folder.path() + " && sox -D src.wav -b 16 pcm.wav && sox -D src.wav flac.flac"));
  struct Case {
    const char* file;
    bool completes;
  };
  const Case cases[] = {{"pcm.wav", true}, {"pcm.wav", false}, {"flac.flac", true}, {"flac.flac", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.completes ? " completes" : " breaks off"));
    const std::string bytes = FileIO::read(folder.file(c.file)).value_or("");
    const std::string path = folder.file(std::string("arriving-") + std::to_string(&c - cases) + "-" + c.file);
    Arrival arrival(path, int64_t(bytes.size()));
    arrival.add(bytes.substr(0, bytes.size() / 2));

    auto reader = AudioFileReader::open(path);
    ASSERT_EQ(reader->length(), int64_t(frames)) << "the header states the whole length";
    const int64_t ready = reader->framesReady();
    EXPECT_GT(ready, 0);
    EXPECT_LT(ready, int64_t(frames) / 2 + 1);
    PcmBuffer buffer(reader->processingFormat(), uint32_t(ready));
    ASSERT_EQ(int64_t(reader->read(buffer)), ready);
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (int64_t f = 0; f < ready; ++f) ASSERT_EQ(buffer.channel(ch)[f], data[ch][size_t(f)]) << f;

    // The rest is read as it comes; a read past the bytes in waits for them.
    std::thread transfer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (c.completes) arrival.add(bytes.substr(bytes.size() / 2));
      arrival.end(!c.completes);
    });
    const auto started = std::chrono::steady_clock::now();
    if (c.completes) {
      const Channels rest = readRest(*reader);
      ASSERT_EQ(int64_t(rest[0].size()), int64_t(frames) - ready);
      for (uint32_t ch = 0; ch < 2; ++ch)
        EXPECT_TRUE(std::equal(rest[ch].begin(), rest[ch].end(), data[ch].begin() + ready));
    } else {
      try {
        readRest(*reader);
        ADD_FAILURE() << "a transfer that broke off reads to its end";
      } catch (const AudioFileError& e) {
        EXPECT_NE(std::string(e.what()).find("the download broke off"), std::string::npos) << e.what();
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    transfer.join();
  }

  // Kinds whose length or frames are not in order before the end wait for the whole file.
  const std::string ogg = folder.file("arriving.ogg");
  Arrival arrival(ogg, 100000);
  arrival.add(std::string(1000, 'x'));
  try {
    AudioFileReader::open(ogg);
    ADD_FAILURE() << "opened";
  } catch (const AudioFileError& e) {
    EXPECT_NE(std::string(e.what()).find("plays once it is downloaded"), std::string::npos) << e.what();
  }
}

// MP3 states its length only roughly (its bit rate, or a frame count in its first frame) and is
// decoded in order as its bytes come: what is in plays at once, the rest after it.
TEST(AudioFileReader, MP3StillArrivingPlaysWhatIsInBeforeTheRest) {
  TempFolder folder;
  constexpr int64_t frames = 4 * 44100;
  struct Case {
    const char* name;
    const char* options;
    bool completes;
  };
  const Case cases[] = {{"cbr.mp3", "-b:a 128k", true},
                        {"cbr.mp3", "-b:a 128k", false},
                        {"vbr.mp3", "-q:a 4", true},
                        {"noheader.mp3", "-b:a 96k -write_xing 0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.completes ? " completes" : " breaks off"));
    ASSERT_TRUE(
        run("cd " + folder.path() +
            " && ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t):d=4:s=44100' -c:a libmp3lame " +
            c.options + " " + c.name));
    const std::string bytes = FileIO::read(folder.file(c.name)).value_or("");
    const std::string path = folder.file(std::string("arriving-") + std::to_string(&c - cases) + ".mp3");
    Arrival arrival(path, int64_t(bytes.size()));
    arrival.add(bytes.substr(0, bytes.size() / 2));

    auto reader = AudioFileReader::open(path);
    EXPECT_NEAR(double(reader->length()), double(frames), frames * 0.05) << "the stated or estimated length";
    int64_t ready = 0;
    for (int i = 0; i < 500 && (ready = reader->framesReady()) <= frames / 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(ready, frames / 4) << "the first half decodes before the rest comes";
    EXPECT_LT(ready, frames * 3 / 5);
    PcmBuffer buffer(reader->processingFormat(), uint32_t(ready));
    ASSERT_EQ(int64_t(reader->read(buffer)), ready);
    float peak = 0;
    for (int64_t f = 0; f < ready; ++f) peak = std::max(peak, std::fabs(buffer.channel(0)[f]));
    EXPECT_GT(peak, 0.2f);

    std::thread transfer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (c.completes) arrival.add(bytes.substr(bytes.size() / 2));
      arrival.end(!c.completes);
    });
    const auto started = std::chrono::steady_clock::now();
    try {
      EXPECT_EQ(int64_t(readRest(*reader)[0].size()), reader->length() - ready);
      EXPECT_TRUE(c.completes) << "a transfer that broke off reads to its end";
    } catch (const AudioFileError& e) {
      EXPECT_FALSE(c.completes) << e.what();
      EXPECT_NE(std::string(e.what()).find("the download broke off"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    transfer.join();
  }
}

}  // namespace
