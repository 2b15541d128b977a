/*
 * Checks the mono file writer of the probes by reading its files back through the audio reader,
 * and by giving it input it has to refuse.
 */
#include "probes/support/ProbeSupport.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

TEST(ProbeSupport, MonoFilesTakeTheirTypeFromTheExtensionAndLeaveNoTemporaryFile) {
  TempFolder folder;
  const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
  // The extension is matched without regard to case, and one that is not known falls back to WAV.
  struct Case {
    const char* name;
    AudioContainer container;
  } cases[] = {{"a.wav", AudioContainer::wav},
               {"b.CAF", AudioContainer::caf},
               {"c.aiff", AudioContainer::aiff},
               {"d.aif", AudioContainer::aiff},
               {"e.raw", AudioContainer::wav}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ProbeSupport::writeMonoFile(samples, 48000, folder.file(c.name)));
    auto reader = AudioFileReader::open(folder.file(c.name));
    EXPECT_EQ(reader->fileFormat().container, c.container);
    EXPECT_EQ(AudioFixtures::readRest(*reader), AudioFixtures::Channels{samples});
  }
  // A missing folder, no samples and a rate of zero each give false. The folder is listed after
  // these calls, so a partial file left by a refused write would break the count as well.
  EXPECT_FALSE(ProbeSupport::writeMonoFile(samples, 48000, folder.file("missing/x.wav")));
  EXPECT_FALSE(ProbeSupport::writeMonoFile({}, 48000, folder.file("empty.wav")));
  EXPECT_FALSE(ProbeSupport::writeMonoFile(samples, 0, folder.file("no-rate.wav")));
  auto entries = FileIO::list(folder.path());
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), std::size(cases)) << "only the written files";
}
