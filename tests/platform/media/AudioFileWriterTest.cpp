#include "platform/media/AudioFileWriter.h"

#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace AudioFixtures;

TEST(AudioFileWriter, WrittenFilesReadBackWithTheirFormat) {
  TempFolder folder;
  struct Case {
    const char* name;
    AudioFileType type;
    SampleEncoding encoding;
    uint32_t channels;
    AudioContainer container;
    uint32_t bits;
  };
  const Case cases[] = {
      {"f32.wav", AudioFileType::wav, SampleEncoding::float32, 2, AudioContainer::wav, 32},
      {"i24.wav", AudioFileType::wav, SampleEncoding::int24, 1, AudioContainer::wav, 24},  // odd data size: pad byte
      {"i24x6.wav", AudioFileType::wav, SampleEncoding::int24, 6, AudioContainer::wav, 24},
      {"f32.caf", AudioFileType::caf, SampleEncoding::float32, 2, AudioContainer::caf, 32},
      {"f32.aif", AudioFileType::aiff, SampleEncoding::float32, 2, AudioContainer::aiff, 32},
  };
  for (const auto& c : cases) {
    const Channels data = testSignal(c.channels, 1001);
    write(folder.file(c.name), data, 48000, c.type, c.encoding);
    auto reader = AudioFileReader::open(folder.file(c.name));
    EXPECT_EQ(reader->fileFormat().container, c.container) << c.name;
    EXPECT_EQ(reader->fileFormat().bitsPerChannel, c.bits) << c.name;
    EXPECT_EQ(reader->fileFormat().sampleRate, 48000) << c.name;
    EXPECT_EQ(reader->length(), 1001) << c.name;
    EXPECT_TRUE(readRest(*reader) == data) << c.name;
  }
}

TEST(AudioFileWriter, PcmIsClippedFloatIsKeptAsItIs) {
  TempFolder folder;
  const Channels loud = {{1.5f, -1.5f, 0.25f}};
  write(folder.file("f.wav"), loud);
  write(folder.file("i.wav"), loud, 44100, AudioFileType::wav, SampleEncoding::int24);
  EXPECT_TRUE(readAll(folder.file("f.wav")) == loud);
  const Channels clipped = {{8388607.0f / 8388608.0f, -1.0f, 0.25f}};
  EXPECT_TRUE(readAll(folder.file("i.wav")) == clipped);
}

TEST(WavHeader, BecomesRf64PastTheRiffLimitWithTheSameSize) {
  TempFolder folder;
  const AudioWriterSettings settings{AudioFileType::wav, 44100, 2, SampleEncoding::float32, std::nullopt};
  const Channels data = testSignal(2, 300);
  std::string riff = WavHeader::make(settings, 300);
  std::string rf64 = WavHeader::make(settings, 300, 1000);
  EXPECT_EQ(riff.substr(0, 4), "RIFF");
  EXPECT_EQ(rf64.substr(0, 4), "RF64");
  EXPECT_EQ(riff.size(), rf64.size());
  // Past 4 GiB the header turns into RF64 by itself.
  EXPECT_EQ(WavHeader::make(settings, (1ull << 32) / 8 + 1).substr(0, 4), "RF64");

  std::string bytes = rf64;
  for (size_t f = 0; f < 300; ++f) {
    for (int c = 0; c < 2; ++c) bytes.append(reinterpret_cast<const char*>(&data[size_t(c)][f]), 4);
  }
  std::string path = folder.write("big.wav", bytes);
  auto reader = AudioFileReader::open(path);
  EXPECT_EQ(reader->fileFormat().container, AudioContainer::rf64);
  EXPECT_EQ(reader->length(), 300);
  EXPECT_TRUE(readRest(*reader) == data);
}

TEST(AudioFileWriter, DroppedWritersFinishTheFileAndClosedOnesRefuseWrites) {
  TempFolder folder;
  struct Case {
    const char* name;
    AudioFileType type;
  } cases[] = {{"a.wav", AudioFileType::wav}, {"a.caf", AudioFileType::caf}, {"a.aif", AudioFileType::aiff}};
  const Channels data = testSignal(2, 513);
  const float* channels[2] = {data[0].data(), data[1].data()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioWriterSettings settings{c.type, 48000, 2, SampleEncoding::float32, std::nullopt};
    {
      auto writer = AudioFileWriter::create(folder.file(c.name), settings);
      writer->write(channels, 513);
    }
    EXPECT_TRUE(readAll(folder.file(c.name)) == data) << "finished when dropped unclosed";

    auto writer = AudioFileWriter::create(folder.file(std::string("closed-") + c.name), settings);
    writer->write(channels, 513);
    writer->close();
    EXPECT_NO_THROW(writer->close());
    EXPECT_THROW(writer->write(channels, 1), AudioFileError);
    EXPECT_EQ(writer->framesWritten(), 513);
  }
}
