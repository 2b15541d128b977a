/*
 * Checks how renders cut off in mid-write are told from finished ones, and what the sweep of the
 * temporary render folders does with them. The first test judges bare headers against file lengths
 * in memory. The second builds real folders with cut-off, fresh, finished and linked files and
 * sweeps them twice: first as an ordinary pass, then as at quit while this process still has a
 * writer open.
 */
#include "export/UnfinishedRenders.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileWriter.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>

namespace {

const AudioWriterSettings mono = [] {
  AudioWriterSettings settings;
  settings.sampleRate = 44100;
  settings.channelCount = 1;
  return settings;
}();

// What a writer leaves when the process ends before close(): the opening header, then samples.
std::string cutOff(uint64_t dataBytes) { return WavHeader::make(mono, 0) + std::string(dataBytes, '\1'); }

TEST(UnfinishedRenders, AHeaderThatDoesNotDeclareTheFilesLengthMarksAnUnfinishedRender) {
  // The header declares 100 mono frames of 4 bytes each, which matches the 400 bytes that follow
  // it.
  std::string finished = WavHeader::make(mono, 100) + std::string(400, '\0');
  std::string big = WavHeader::make(mono, 100, 64) + std::string(400, '\0');  // RF64 form
  const struct {
    const char* name;
    std::string bytes;
    bool unfinished;
  } cases[] = {
      {"cut off after the first samples", cutOff(4000), true},       {"finished", finished, false},
      {"finished with no samples", WavHeader::make(mono, 0), false}, {"finished RF64", big, false},
      {"RF64 with bytes past its declared end", big + "xx", true},   {"empty: the header was never written", "", true},
      {"not a WAVE file", "fLaC" + std::string(60, '\0'), false},
  };
  // Makes sure the header really took the RF64 form; otherwise both RF64 cases would only repeat
  // the plain one.
  ASSERT_EQ(big.substr(0, 4), "RF64");
  // Just the first 28 bytes are passed, with the full length beside them, so the verdict cannot
  // depend on reading the samples. For the empty file the view is simply empty.
  for (const auto& c : cases)
    EXPECT_EQ(UnfinishedRenders::isUnfinishedWav(std::string_view(c.bytes).substr(0, 28), c.bytes.size()), c.unfinished)
        << c.name;
}

TEST(UnfinishedRenders, TheSweepRemovesCutOffRendersAndKeepsFinishedOnes) {
  auto exports = Folders::temporaryFolder("TAMBRELIX-Exports");
  auto reverse = Folders::temporaryFolder("TAMBRELIX-Reverse");
  ASSERT_TRUE(exports && reverse);
  TempFolder outside;
  std::string outsideCut = outside.write("cut.wav", cutOff(10));
  // Ten minutes back, well past the 60 seconds given to the sweep, while files left with their own
  // times count as fresh.
  double old = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 600;
  const struct {
    std::string path;
    std::string bytes;
    bool aged;
    bool stays;
  } cases[] = {
      {*exports + "/take_fx_a1b2c3.wav", cutOff(4000), true, false},
      {*reverse + "/x-0001/take_rev.WAV", cutOff(8), true, false},
      {*exports + "/empty.wav", "", true, false},
      {*exports + "/fresh.wav", cutOff(4000), false, true},  // maybe another instance still writes it
      {*exports + "/notes.txt", "abc", true, true},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(FileIO::createDirectories(Paths::parent(c.path)));
    ASSERT_FALSE(FileIO::writeAtomically(c.path, c.bytes)) << c.path;
    if (c.aged) {
      // Has to follow the write, which gives the file a current time.
      ASSERT_FALSE(FileIO::setModificationTime(c.path, old));
    }
  }
  std::string finished = *exports + "/finished.wav";
  AudioFixtures::write(finished, AudioFixtures::constant(1, 441, 0.1f));
  ASSERT_FALSE(FileIO::setModificationTime(finished, old));
  // A link inside the folder must not lead the sweep to delete a file that lies outside it.
  ASSERT_EQ(symlink(outsideCut.c_str(), (*exports + "/link.wav").c_str()), 0);

  UnfinishedRenders::sweep(60, false);
  for (const auto& c : cases) EXPECT_EQ(FileIO::exists(c.path), c.stays) << c.path;
  EXPECT_TRUE(FileIO::exists(finished));
  EXPECT_TRUE(FileIO::exists(outsideCut));

  // At quit: what this process is still writing goes at once; a finished render being read stays.
  auto writer = AudioFileWriter::create(*exports + "/inflight.wav", mono);
  std::vector<float> samples(44100, 0.5f);
  const float* channels[] = {samples.data()};
  writer->write(channels, 44100);
  FILE* reading = std::fopen(finished.c_str(), "rb");
  // The writer has not been closed and its file is only moments old, so age alone would spare it.
  // The second argument is what differs from the first sweep.
  UnfinishedRenders::sweep(60, true);
  EXPECT_FALSE(FileIO::exists(*exports + "/inflight.wav"));
  EXPECT_TRUE(FileIO::exists(finished));
  EXPECT_TRUE(FileIO::exists(*exports + "/fresh.wav"));  // not ours
  std::fclose(reading);
}

}  // namespace
