/*
 * Checks the rendering of temporary copies of audio files with fades at both ends, and the cache
 * that hands the same copy out again. A request is identified by the source path, both fade
 * lengths and both shapes, and it returns the path of the copy. The cache outlives a single test,
 * so each test uses sources in its own temporary folder.
 */
#include "audition/LoopFadePreparer.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace AudioFixtures;

// A shape very close to 0 must count as exactly linear: with 0.00005 the power formula would miss
// 0.5 by about 0.00005, far more than the tolerance of 1e-12.
TEST(LoopFadePreparer, ShapeCurves) {
  struct Case {
    double x, s, expected;
  };
  const Case cases[] = {
      {0.5, 0, 0.5},
      {0.5, 0.00005, 0.5},
      {0.5, 1, 1 - std::pow(0.5, 4)},
      {0.5, -1, std::pow(0.5, 4)},
      {0.5, -0.35, std::pow(0.5, 2.05)},
  };
  for (const auto& c : cases) EXPECT_NEAR(LoopFadePreparer::shape(c.x, c.s), c.expected, 1e-12) << c.s;
  EXPECT_EQ(LoopFadePreparer::cacheKey("/a.wav", 0, 0.0005, -0.35, 2), "/a.wav#0.0#0.0005#-0.35#2.0");
}

// At 1000 Hz a 0.1 s fade is 100 frames. The fade-in gain is frame / 100, so frame 50 gives 0.5.
// The fade-out gain counts the frames still to come, so frame 900 has 99 / 100 and frame 999 is
// silent. A 10 s fade on 4000 frames is cut to 2000, which puts frame 1000 halfway.
TEST(LoopFadePreparer, FadesAreAppliedAndLimitedToHalfTheFile) {
  TempFolder folder;
  struct Case {
    const char* name;
    uint32_t frames;
    double in, out;  // seconds at 1000 Hz
    size_t frame;
    float expected;
  };
  const Case cases[] = {
      {"no fades keep the source", 1000, 0, -1, 0, 1.0f}, {"fade-in frame 0 silent", 1000, 0.1, 0, 0, 0.0f},
      {"fade-in halfway", 1000, 0.1, 0, 50, 0.5f},        {"fade-in done", 1000, 0.1, 0, 100, 1.0f},
      {"before fade-out", 1000, 0, 0.1, 899, 1.0f},       {"fade-out start", 1000, 0, 0.1, 900, 0.99f},
      {"fade-out end silent", 1000, 0, 0.1, 999, 0.0f},   {"fade-in limited to half", 4000, 10, 0, 1000, 0.5f},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A new name per case keeps a cached copy of an earlier case from being returned.
    std::string source = folder.file("s" + std::to_string(index++) + ".wav");
    write(source, constant(1, c.frames, 1.0f), 1000);
    std::string copy = LoopFadePreparer::fadedFile(source, c.in, c.out, 0, 0);
    Channels data = readAll(copy);
    ASSERT_EQ(data[0].size(), c.frames) << c.name;
    EXPECT_NEAR(data[0][c.frame], c.expected, 1e-6) << c.name;
  }
}

TEST(LoopFadePreparer, CachesPerKeyAndRendersAgainWhenTheFileVanished) {
  TempFolder folder;
  std::string source = folder.file("loop.wav");
  write(source, testSignal(2, 3000));
  std::string first = LoopFadePreparer::fadedFile(source, 0.01, 0.01, -0.35, -0.35);
  EXPECT_EQ(LoopFadePreparer::fadedFile(source, 0.01, 0.01, -0.35, -0.35), first);
  EXPECT_NE(LoopFadePreparer::fadedFile(source, 0.02, 0.01, -0.35, -0.35), first);
  FileIO::removeFile(first).ignore("clean-up of a temporary faded copy");
  // The cache entry still names the deleted file, so a lookup has to check that the copy exists.
  // The new render goes to the same path.
  EXPECT_EQ(LoopFadePreparer::fadedFile(source, 0.01, 0.01, -0.35, -0.35), first);
  EXPECT_TRUE(FileIO::exists(first));
}

TEST(LoopFadePreparer, SimultaneousFirstRequestsShareOneCompleteCopy) {
  TempFolder folder;
  std::string source = folder.file("busy.wav");
  write(source, testSignal(2, 200000));
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The results vector has its full size before the threads start and each thread writes its own
    // slot, so no lock is needed. The index is captured by value because the loop goes on changing
    // it.
    threads.emplace_back([&, i] { results[i] = LoopFadePreparer::fadedFile(source, 0.5, 0.5, 0, 0); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  // The full frame count shows that no caller is left with a partly written copy.
  EXPECT_EQ(readAll(results[0])[0].size(), 200000u);
}

TEST(LoopFadePreparer, ForgetCacheDropsOnlyEntriesInsideTheFolder) {
  TempFolder folder;
  ASSERT_FALSE(FileIO::createDirectories(folder.file("Project")));
  // This name begins with the other folder's name, so a plain prefix comparison would drop its
  // entries as well.
  ASSERT_FALSE(FileIO::createDirectories(folder.file("Project 2")));
  std::string inside = folder.file("Project/a.wav"), beside = folder.file("Project 2/a.wav");
  write(inside, testSignal(1, 500));
  write(beside, testSignal(1, 500));
  // These two calls fill the cache with copies of the original signals.
  std::string a = LoopFadePreparer::fadedFile(inside, 0.001, 0, 0, 0);
  std::string b = LoopFadePreparer::fadedFile(beside, 0.001, 0, 0, 0);
  // Rewrite both sources: an entry still cached returns the old copy untouched.
  LoopFadePreparer::forgetCache(folder.file("Project"));
  write(inside, constant(1, 500, 0.25f));
  write(beside, constant(1, 500, 0.25f));
  // Frame 400 is past the fade-in, which cannot exceed half of the 500 frames, so a fresh copy
  // holds exactly 0.25 there.
  EXPECT_EQ(readAll(LoopFadePreparer::fadedFile(inside, 0.001, 0, 0, 0))[0][400], 0.25f);
  EXPECT_NE(readAll(LoopFadePreparer::fadedFile(beside, 0.001, 0, 0, 0))[0][400], 0.25f);
}

TEST(LoopFadePreparer, ErrorsPropagateAndCacheNothing) {
  TempFolder folder;
  write(folder.file("empty.wav"), Channels(1));
  try {
    LoopFadePreparer::fadedFile(folder.file("empty.wav"), 0.1, 0.1, 0, 0);
    // Reached only when the call did not throw.
    ADD_FAILURE();
  } catch (const RenderFailure& e) {
    EXPECT_EQ(e.message(), "Source has no readable audio");
  }
  EXPECT_THROW(LoopFadePreparer::fadedFile(folder.file("missing.wav"), 0.1, 0.1, 0, 0), AudioFileError);
}
