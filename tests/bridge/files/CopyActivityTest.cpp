/*
 * Covers the copyActivity events sent to the page during a copy, and the import of files into a
 * folder. The event tests drive a CopyActivity by hand with a clock they set themselves and
 * compare the complete list of events, so a missing, extra or reordered one fails. The import
 * tests copy real files from src to dest in a temporary folder and check the counts, the callbacks
 * and the pending state that SafeCopy reports until the completion has run.
 */
#include "bridge/BridgeFixture.h"

#include <ostream>

#include "bridge/files/CopyActivity.h"
#include "bridge/files/FolderImport.h"
#include "platform/files/FileIO.h"
#include "projects/SafeCopy.h"

void PrintTo(const ::FolderImport::ImportResult& r, std::ostream* out) {
  *out << "{copied " << r.copied << ", skipped " << r.skipped << ", failed " << r.failed << ", created [";
  for (const auto& path : r.created) *out << path << " ";
  *out << "], firstError " << r.firstError.value_or("(none)") << "}";
}

namespace {

using json = nlohmann::json;

// Time stands still unless a test assigns now: the clock reads that field on each call, so
// throttling is tested without sleeping.
class CopyActivityEvents : public BridgeFixture {
 protected:
  std::vector<json> payloads() {
    std::vector<json> out;
    for (const auto& event : events()) {
      // Any other event name fails the test here instead of being filtered out.
      EXPECT_EQ(event["name"], "copyActivity");
      out.push_back(event["payload"]);
    }
    return out;
  }
  double now = 100;
  CopyActivity::Clock clock = [this] { return now; };
};

TEST_F(CopyActivityEvents, ProgressIsThrottledByTimeAndChange) {
  CopyActivity activity(webView, "Kick.wav", 2, clock);
  const int64_t id = activity.id();
  activity.start();
  activity.nextFile(1, "Kick.wav");
  // Both limits count from the last event that was sent, not from the last report. At 100.35 the
  // fraction 0.105 is compared with 0.10, not with the withheld 0.50, and at 100.36 the report
  // passes although another was held back 0.01 s earlier.
  struct Step {
    double at;
    double fraction;
    bool sent;
  } steps[] = {
      {100.0, 0.10, true},                         // 0.25 s have long passed since the last throttled event
      {100.1, 0.50, false},                        // too soon
      {100.35, 0.105, false},                      // soon enough, but changed by less than 0.01
      {100.36, 0.12, true},   {100.62, -1, true},  // unknown size passes on time alone
      {100.88, -1, true},     {100.89, -1, false},
  };
  // start already names index 1 with an unknown fraction of -1; nextFile then follows with a
  // progress event at 0.
  std::vector<json> expected = {
      {{"id", id}, {"state", "start"}, {"name", "Kick.wav"}, {"index", 1}, {"total", 2}, {"fraction", -1}},
      {{"id", id}, {"state", "progress"}, {"name", "Kick.wav"}, {"index", 1}, {"total", 2}, {"fraction", 0}}};
  for (const auto& step : steps) {
    now = step.at;
    activity.progress(step.fraction);
    if (step.sent)
      expected.push_back({{"id", id},
                          {"state", "progress"},
                          {"name", "Kick.wav"},
                          {"index", 1},
                          {"total", 2},
                          {"fraction", step.fraction}});
  }
  // A new file resets the change test but not the time: its first report still waits.
  activity.nextFile(2, "Snare.wav");
  // nextFile is not throttled: its event goes out at 100.89, 0.01 s after the last one.
  expected.push_back(
      {{"id", id}, {"state", "progress"}, {"name", "Snare.wav"}, {"index", 2}, {"total", 2}, {"fraction", 0}});
  // 100.9 is 0.02 s after the event sent at 100.88, so this report is dropped; by 101.2 the wait
  // is over and the same 0.12 is sent.
  now = 100.9;
  activity.progress(0.12);
  now = 101.2;
  activity.progress(0.12);
  expected.push_back(
      {{"id", id}, {"state", "progress"}, {"name", "Snare.wav"}, {"index", 2}, {"total", 2}, {"fraction", 0.12}});
  bool ended = false;
  activity.end([&] { ended = true; });
  // The end event carries 1 even though the last reported fraction was 0.12.
  expected.push_back(
      {{"id", id}, {"state", "end"}, {"name", "Snare.wav"}, {"index", 2}, {"total", 2}, {"fraction", 1}});
  EXPECT_EQ(payloads(), expected);
  EXPECT_TRUE(ended);
}

TEST_F(CopyActivityEvents, IdsFollowOneAnotherAndTotalIsAtLeastOne) {
  CopyActivity first(nullptr, "a", 0, clock), second(nullptr, "b", 3, clock);
  EXPECT_EQ(second.id(), first.id() + 1);
  EXPECT_EQ(first.total(), 1);
  first.start();
  first.end();
  EXPECT_TRUE(payloads().empty());  // no web view, no events
}

// This fixture hides the tested FolderImport inside the namespace, which is why the tests write a
// leading :: to reach the real one.
class FolderImport : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    ASSERT_FALSE(FileIO::createDirectories(folder.file("dest")));
    // A directory with an audio extension: its name passes as a sound, but copying it must fail.
    ASSERT_FALSE(FileIO::createDirectories(folder.file("src/folder.wav")));
  }
  std::string source(const std::string& name, const std::string& bytes = "RIFF") {
    return folder.write("src/" + name, bytes);
  }
  std::string dest() { return folder.file("dest"); }
};

TEST_F(FolderImport, CountsSkipsAndFailures) {
  std::string kick = source("Kick.wav", "kick"), notes = source("notes.txt"), snare = source("Snare.WAV", "snare");
  // skipped includes the failures: in the first case notes.txt and gone.wav make 2, and gone.wav
  // alone is the 1 failure. The cases share dest and depend on their order, since the last one
  // needs the Kick.wav copied by the first.
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    ::FolderImport::ImportResult expected;
  } cases[] = {
      {"one not audio, one missing",
       {kick, notes, folder.file("src/gone.wav")},
       {1, 2, 1, {folder.file("dest/Kick.wav")}, "Couldn't copy gone.wav: No such file or directory"}},
      {"two failures keep the first text",
       {folder.file("src/a.flac"), folder.file("src/folder.wav"), snare},
       {1, 2, 2, {folder.file("dest/Snare.WAV")}, "Couldn't copy a.flac: No such file or directory"}},
      {"a taken name gets a number", {kick}, {1, 0, 0, {folder.file("dest/Kick 2.wav")}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(::FolderImport::importFilesDetailed(c.paths, dest()), c.expected);
  }
  EXPECT_EQ(FileIO::read(folder.file("dest/Kick 2.wav")), "kick");
  // The three are Kick.wav, Snare.WAV and Kick 2.wav.
  EXPECT_EQ(FileIO::list(dest())->size(), 3u);  // no temporary file left behind
}

TEST_F(FolderImport, ReportsEachFileAndItsProgress) {
  std::string big = source("big.wav", std::string(3 << 20, 'x'));
  std::string empty = source("empty.aif", "");
  std::vector<std::string> started;
  std::vector<double> fractions;
  ::FolderImport::importFilesDetailed(
      {big, source("skip.mid"), empty}, dest(),
      [&](int64_t index, int64_t count, const std::string& name) {
        started.push_back(std::to_string(index) + "/" + std::to_string(count) + " " + name);
      },
      [&](double fraction) { fractions.push_back(fraction); });
  // skip.mid is left out before counting, so the total is 2 and the index has no gap.
  EXPECT_EQ(started, (std::vector<std::string>{"1/2 big.wav", "2/2 empty.aif"}));
  // The big file climbs to 1; the empty one has no size to measure and ends with -1 (unknown).
  ASSERT_GE(fractions.size(), 2u);
  // The final -1 is left out of the range, as it would break the rising order.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end() - 1));
  EXPECT_EQ(fractions[fractions.size() - 2], 1.0);
  EXPECT_EQ(fractions.back(), -1.0);
  EXPECT_EQ(FileIO::size(folder.file("dest/big.wav")), int64_t(3 << 20));
}

TEST_F(FolderImport, InTheBackgroundTheFolderIsBusyUntilTheCompletionRan) {
  std::optional<::FolderImport::ImportResult> result;
  bool busyDuringCompletion = false;
  ::FolderImport::importFilesAsync({source("a.wav")}, dest(), {}, {}, [&](const ::FolderImport::ImportResult& r) {
    result = r;
    busyDuringCompletion = SafeCopy::hasPending(dest());
  });
  // The folder counts as busy as soon as the call returns, before the main queue has run.
  EXPECT_TRUE(SafeCopy::hasPending(dest()));
  ASSERT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 10));
  // The pending mark is still set while the completion runs, so the queue gets a little more time
  // to clear it.
  MainQueue::runFor(0.02);
  EXPECT_EQ(result->copied, 1);
  EXPECT_TRUE(busyDuringCompletion);
  EXPECT_FALSE(SafeCopy::hasPending(dest()));
}

}  // namespace
