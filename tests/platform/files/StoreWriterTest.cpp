#include "platform/files/StoreWriter.h"

#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <deque>
#include <thread>

namespace {

// Background work held until the test lets it run, one piece at a time as the real queue does.
struct HeldQueue {
  std::deque<std::function<void()>> jobs;
  void runNext() {
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
  }
};

struct StoreWriterFixture : ::testing::Test {
  TempFolder folder;
  std::string file = folder.file("store.json");
  StoreWriter writer;
  HeldQueue held;
  std::vector<std::string> told;

  void SetUp() override {
    writer.setRunners([this](std::function<void()> work) { held.jobs.push_back(std::move(work)); },
                      [](std::function<void()> work) { work(); });
  }
  StoreWriter::Write text(std::string bytes) {
    return [this, bytes] { return FileIO::writeAtomically(file, bytes); };
  }
  StoreWriter::Done tell(std::string who) {
    return [this, who](const Failure& failure) { told.push_back(who + (failure ? ": failed" : ": saved")); };
  }
  std::string onDisk() { return FileIO::read(file).value_or("<none>"); }
};

}  // namespace

TEST_F(StoreWriterFixture, TheNewestWaitingSnapshotIsWrittenOnceAndAnswersEveryAsker) {
  writer.write(file, text("1"), tell("first"));
  writer.write(file, text("2"), tell("second"));
  writer.write(file, text("3"), tell("third"));
  ASSERT_EQ(held.jobs.size(), 1u);
  EXPECT_EQ(onDisk(), "<none>");
  held.runNext();
  EXPECT_EQ(onDisk(), "3");
  EXPECT_EQ(told, (std::vector<std::string>{"first: saved", "second: saved", "third: saved"}));
  EXPECT_TRUE(writer.idle());
}

TEST_F(StoreWriterFixture, AWriteAskedWhileOneRunsFollowsItAndIsNeverOvertaken) {
  writer.write(
      file,
      [this] {
        // Asked while this older snapshot is being written: it must land after it.
        writer.write(file, text("new"), tell("new"));
        return FileIO::writeAtomically(file, "old");
      },
      tell("old"));
  held.runNext();
  EXPECT_EQ(onDisk(), "old");
  ASSERT_EQ(held.jobs.size(), 1u);
  held.runNext();
  EXPECT_EQ(onDisk(), "new");
  EXPECT_EQ(told, (std::vector<std::string>{"old: saved", "new: saved"}));
}

TEST_F(StoreWriterFixture, AFailedWriteIsToldToEveryAskerAndOtherFilesGoOn) {
  std::string other = folder.file("other.json");
  writer.write(
      folder.file("missing/store.json"),
      [this] { return FileIO::writeAtomically(folder.file("missing/store.json"), "x"); }, tell("missing"));
  writer.write(
      other, [other] { return FileIO::writeAtomically(other, "y"); }, tell("other"));
  while (!held.jobs.empty()) held.runNext();
  EXPECT_EQ(told, (std::vector<std::string>{"missing: failed", "other: saved"}));
  EXPECT_EQ(FileIO::read(other).value_or(""), "y");
}

TEST(StoreWriter, TheStandardRunnersWriteOffTheMainThreadAndAnswerOnIt) {
  TempFolder folder;
  MainQueue::adoptCurrentThread();
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);
  StoreWriter writer;
  writer.runInBackground();
  std::thread::id wroteOn, toldOn;
  bool told = false;
  writer.write(
      folder.file("a.json"),
      [&] {
        wroteOn = std::this_thread::get_id();
        return FileIO::writeAtomically(folder.file("a.json"), "{}");
      },
      [&](const Failure& failure) {
        EXPECT_FALSE(failure);
        toldOn = std::this_thread::get_id();
        told = true;
      });
  EXPECT_TRUE(MainQueue::runUntil([&] { return told; }, 60));
  MainThreadGuard::enable(false);
  EXPECT_EQ(MainThreadGuard::violationCount(), 0);
  MainThreadGuard::reset();
  EXPECT_NE(wroteOn, std::this_thread::get_id());
  EXPECT_EQ(toldOn, std::this_thread::get_id());
}
