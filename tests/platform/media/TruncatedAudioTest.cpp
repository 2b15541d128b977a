#include "platform/media/TruncatedAudio.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::string bytesOf(const std::string& path) { return FileIO::read(path).value_or(""); }

// Offset of a chunk's id in a RIFF or FORM file, or npos.
size_t chunkAt(const std::string& file, const std::string& id) { return file.find(id, 12); }

void putLittle32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(TruncatedAudio, TellsFilesThatHoldLessThanTheirHeaderDeclares) {
  TempFolder temp;
  const auto signal = AudioFixtures::testSignal(2, 4410);
  AudioFixtures::write(temp.file("whole.wav"), signal, 44100, AudioFileType::wav, SampleEncoding::int24);
  AudioFixtures::write(temp.file("whole.aif"), signal, 44100, AudioFileType::aiff, SampleEncoding::int24);
  const std::string wav = bytesOf(temp.file("whole.wav")), aiff = bytesOf(temp.file("whole.aif"));
  ASSERT_NE(chunkAt(wav, "data"), std::string::npos);

  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    bool truncated;
  };
  const Case cases[] = {
      {"whole WAV", [&] { return wav; }, false},
      {"WAV cut to a third", [&] { return wav.substr(0, wav.size() / 3); }, true},
      {"WAV missing its last byte", [&] { return wav.substr(0, wav.size() - 1); }, true},
      {"WAV cut inside a chunk header", [&] { return wav.substr(0, chunkAt(wav, "data") + 3); }, true},
      {"WAV whose data length is left open",
       [&] {
         std::string b = wav.substr(0, wav.size() / 3);
         putLittle32(b, chunkAt(b, "data") + 4, 0xFFFFFFFFu);
         return b;
       },
       false},
      {"WAV with trailing bytes", [&] { return wav + std::string(7, '\0'); }, false},
      {"whole AIFF", [&] { return aiff; }, false},
      {"AIFF cut in half", [&] { return aiff.substr(0, aiff.size() / 2); }, true},
      {"not audio", [] { return std::string("<html>Server error</html>"); }, false},
      {"a few bytes", [] { return std::string("RIFF"); }, false},
  };
  for (const auto& c : cases) {
    temp.write("case", c.bytes());
    EXPECT_EQ(TruncatedAudio::holdsLessThanDeclared(temp.file("case")), c.truncated) << c.name;
  }
  EXPECT_FALSE(TruncatedAudio::holdsLessThanDeclared(temp.file("missing")));
}

TEST(TruncatedAudio, TellsAFlacThatDecodesShort) {
  TempFolder temp;
  const auto signal = AudioFixtures::testSignal(1, 88200);
  if (!AudioFixtures::writeCutFlac(temp.file("cut.flac"), signal)) GTEST_SKIP() << "sox is not installed";
  EXPECT_TRUE(TruncatedAudio::holdsLessThanDeclared(temp.file("cut.flac")));
  AudioFixtures::write(temp.file("whole.wav"), signal);
  ASSERT_TRUE(AudioFixtures::run("sox '" + temp.file("whole.wav") + "' '" + temp.file("whole.flac") + "'"));
  EXPECT_FALSE(TruncatedAudio::holdsLessThanDeclared(temp.file("whole.flac")));
}
