// Several parts set keys of the user-defaults file from the main thread; the writes go out on the
// store writer's queue, where a newer write of the file takes a waiting one's place.
#include "state/DefaultsFile.h"

#include "platform/files/FileIO.h"
#include "platform/files/StoreWriter.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The writer's queue held by hand: its jobs run when the test says.
struct HeldWriter {
  std::vector<std::function<void()>> jobs;
  HeldWriter() {
    StoreWriter::shared().setRunners([this](std::function<void()> job) { jobs.push_back(std::move(job)); },
                                     [](std::function<void()> work) { work(); });
  }
  ~HeldWriter() { StoreWriter::shared().setRunners({}, {}); }
  void runAll() {
    auto taken = std::move(jobs);
    jobs.clear();
    for (auto& job : taken) job();
  }
};

TEST(DefaultsFile, KeysSetWhileAWriteWaitsAllLandAndReadAsSetMeanwhile) {
  TempFolder folder;
  const std::string file = folder.write("defaults.json", R"({"other": "kept"})");
  HeldWriter writer;
  std::vector<Failure> outcomes;
  auto tell = [&](const Failure& failure) { outcomes.push_back(failure); };
  DefaultsFile::setKey(file, "frame", {1, 2, 3, 4}, tell);
  DefaultsFile::setKey(file, "fade", 2.5, tell);
  DefaultsFile::setKey(file, "frame", {5, 6, 7, 8}, tell);
  // One write waits, for all three; the file is untouched, a read sees the keys as set.
  EXPECT_EQ(writer.jobs.size(), 1u);
  EXPECT_EQ(*FileIO::read(file), R"({"other": "kept"})");
  const nlohmann::json expected = {{"other", "kept"}, {"frame", {5, 6, 7, 8}}, {"fade", 2.5}};
  EXPECT_EQ(DefaultsFile::read(file), expected);

  writer.runAll();
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) EXPECT_FALSE(outcome) << *outcome;
  EXPECT_EQ(nlohmann::json::parse(*FileIO::read(file)), expected);
  EXPECT_EQ(DefaultsFile::read(file), expected);

  // A write that fails says so, and its key no longer reads as set: the file never held it.
  ASSERT_FALSE(FileIO::removeFile(file));
  ASSERT_FALSE(FileIO::createDirectories(file + "/inside"));
  outcomes.clear();
  DefaultsFile::setKey(file, "fade", 4, tell);
  writer.runAll();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
  EXPECT_EQ(DefaultsFile::read(file), nlohmann::json::object());
  EXPECT_TRUE(FileIO::isDirectory(file + "/inside"));
}

}  // namespace
