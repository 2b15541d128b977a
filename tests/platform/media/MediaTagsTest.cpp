#include "platform/media/MediaTags.h"

#include "support/AudioFixtures.h"
#include "support/LongPaths.h"
#include "support/TempFolder.h"
#include "support/WatchedFifo.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace AudioFixtures;

TEST(MediaTags, ReadsTagsAtAnyPathLengthAndNeverWaitsOnAFifo) {
  TempFolder folder;
  write(folder.file("src.wav"), testSignal(1, 2000));
  const std::string ff = "ffmpeg -nostdin -v error -y -i src.wav -metadata comment=hello ";
  ASSERT_TRUE(run("cd " + folder.path() + " && " + ff + "a.mp3 && " + ff + "a.flac && " + ff + "-c:a aac a.m4a && " +
                  ff + "-c:a libvorbis a.ogg"));
  const std::string deep = LongPaths::makeDeepFolder(folder.path(), 5000);
  for (const char* name : {"a.mp3", "a.flac", "a.m4a", "a.ogg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MediaTags::descriptionTexts(folder.file(name)), std::vector<std::string>{"hello"});
    ASSERT_TRUE(run("cp " + folder.file(name) + " " + folder.file("copy")));
    ASSERT_TRUE(LongPaths::moveInto(folder.file("copy"), deep, name));
    EXPECT_EQ(MediaTags::descriptionTexts(deep + "/" + name), std::vector<std::string>{"hello"});
  }
  WatchedFifo fifo(folder.file("fifo.mp3"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(MediaTags::descriptionTexts(fifo.path()).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "blocked on the FIFO";
}
