/*
 * Tests the cache that lets equal exports share one rendered file. A key is computed from the job,
 * its context and the source file's identity; render then serves a ready file, waits for a render
 * in progress or runs the callback itself. The threaded tests hold a render open with an atomic
 * flag and poll the state until it is running, so that the second caller meets it halfway. Further
 * tests cover which files may be deleted and on which thread results arrive.
 */
#include "export/ExportNaming.h"
#include "export/ExportRenderCache.h"

#include "state/ExportProgress.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/plugins/BuiltinEffect.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Kind = ExportRenderCache::State::Kind;

// Gives a plain range with no loop, effects or curve, so each test adds only the property it is
// about.
SelectionExportJob jobFor(const std::string& source) {
  SelectionExportJob job;
  job.sourceURL = source;
  job.startSeconds = 1;
  job.endSeconds = 2;
  job.naming = "suffix";
  job.bitDepth = "int24";
  return job;
}

// Needs the temporary folder to be available, as the result is dereferenced unchecked.
std::string exportsFolder() { return *Folders::temporaryFolder("TAMBRELIX-Exports"); }

}  // namespace

// Any input that changes the output must change the key, or a stale file would be served. The same
// input must give the same key, or nothing would ever be found again. The source here is not
// playable audio, so making a key does not depend on decoding it.
TEST(ExportRenderCache, KeyFollowsEveryOutputChangingInput) {
  TempFolder folder;
  std::string source = folder.write("a.wav", "RIFF....WAVE");
  auto base = jobFor(source);
  ExportRenderCache::KeyContext context;
  auto baseKey = ExportRenderCache::key(base, context);
  ASSERT_TRUE(baseKey);
  EXPECT_EQ(baseKey->size(), 64u);
  EXPECT_EQ(ExportRenderCache::key(base, context), baseKey);

  // A null function means that this side stays as it is in the base; each row changes the job or
  // the context.
  struct Change {
    const char* name;
    void (*job)(SelectionExportJob&);
    void (*context)(ExportRenderCache::KeyContext&);
  };
  const Change changes[] = {
      {"end", [](SelectionExportJob& j) { j.endSeconds = 2.5; }, nullptr},
      {"cycles", [](SelectionExportJob& j) { j.cycles = 2; }, nullptr},
      {"curve",
       [](SelectionExportJob& j) {
         j.curve = std::vector<CurvePoint>{{0, 1}, {1, 0}};
       },
       nullptr},
      {"empty curve", [](SelectionExportJob& j) { j.curve = std::vector<CurvePoint>{}; }, nullptr},
      {"eq", [](SelectionExportJob& j) { j.eq.bands[2].gain = 3; }, nullptr},
      {"suffix", [](SelectionExportJob& j) { j.suffixOverride = "lead-in"; }, nullptr},
      {"skip verify", [](SelectionExportJob& j) { j.skipVerify = true; }, nullptr},
      {"slot",
       [](SelectionExportJob& j) {
         j.fxSlots = {{"a.b.c", std::nullopt, false, nullptr}};
       },
       nullptr},
      {"normalize", nullptr, [](ExportRenderCache::KeyContext& c) { c.normalizeExports = true; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    auto job = base;
    auto changed = context;
    if (c.job) c.job(job);
    if (c.context) c.context(changed);
    EXPECT_NE(ExportRenderCache::key(job, changed), baseKey);
  }

  // Slot states and bypass, and the live curves only while effects are active.
  auto withSlot = base;
  withSlot.fxSlots = {{"a.b.c", std::string("AAA="), false, nullptr}};
  auto slotKey = ExportRenderCache::key(withSlot, context);
  auto bypassed = withSlot;
  bypassed.fxSlots[0].bypassed = true;
  // A bypassed slot sounds different from an active one, so the flag has to be part of the key.
  EXPECT_NE(ExportRenderCache::key(bypassed, context), slotKey);
  auto curves = context;
  curves.paramCurvesJson = R"([{"slot":0}])";
  // The effect mode is still the default here, so the parameter curves cannot be heard, and
  // leaving them out of the key avoids a needless render.
  EXPECT_EQ(ExportRenderCache::key(withSlot, curves), slotKey);
  withSlot.fxSnapshot.mode = PreviewPlayer::FXMode::insert;
  // Now the mode is insert and the curves count. Both keys are computed anew, because slotKey was
  // made before the mode changed.
  EXPECT_NE(ExportRenderCache::key(withSlot, curves), ExportRenderCache::key(withSlot, context));

  // The source's identity: a rewritten file gives a new key.
  ASSERT_FALSE(FileIO::setModificationTime(source, 1000.5));
  // Only the modification time was changed, not the content, and that is enough.
  EXPECT_NE(ExportRenderCache::key(base, context), baseKey);
}

// No key means that the result must not be shared. That applies to a crossfaded loop while the
// seam chain is active, a source that does not exist, and a slot that holds a live plugin
// instance.
TEST(ExportRenderCache, SomeJobsHaveNoKey) {
  TempFolder folder;
  std::string source = folder.write("a.wav", "x");
  ExportRenderCache::KeyContext seamActive;
  seamActive.seamChainActive = true;

  auto job = jobFor(source);
  EXPECT_TRUE(ExportRenderCache::key(job, seamActive));  // not a crossfaded or mirrored loop
  job.loopFade = 0.5;
  EXPECT_FALSE(ExportRenderCache::key(job, seamActive));
  // The same crossfaded job has a key again once the seam chain is off, so the crossfade alone is
  // not the obstacle.
  EXPECT_TRUE(ExportRenderCache::key(job, {}));

  EXPECT_FALSE(ExportRenderCache::key(jobFor(folder.file("missing.wav")), {}));
  auto live = jobFor(source);
  std::shared_ptr<PluginInstance> unit = BuiltinEffects::make(BuiltinEffects::all().front().code);
  // Without a real instance the slot would look like an ordinary one and the check below would
  // mean nothing.
  ASSERT_TRUE(unit);
  live.fxSlots = {{"a.b.c", std::nullopt, false, unit}};
  EXPECT_FALSE(ExportRenderCache::key(live, {}));
}

// The second thread asks for a key that is already being rendered and must receive the first one's
// path instead of starting its own render.
TEST(ExportRenderCache, SingleFlightRendersOnceForTwoThreads) {
  TempFolder folder;
  ExportRenderCache cache;
  std::atomic<int> renders{0};
  std::atomic<bool> release{false};
  auto render = [&] {
    ++renders;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return folder.write("out.wav", "rendered");
  };
  std::string first, second;
  std::thread a([&] { first = cache.render("k", render); });
  while (cache.state("k").kind != Kind::rendering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread b([&] { second = cache.render("k", render); });
  // Gives the second thread time to reach its wait. Should it arrive later, it finds the finished
  // entry and the count is still 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  a.join();
  b.join();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(cache.state("k").kind, Kind::ready);

  // A touched file is no longer served: the next request renders again.
  ASSERT_FALSE(FileIO::setModificationTime(first, 12345.25));
  EXPECT_EQ(cache.state("k").kind, Kind::none);
  cache.render("k", render);
  // The release flag is still set, so this render runs straight through and raises the count to 2.
  EXPECT_EQ(renders, 2);
}

// A file served again tells of the samples its render clipped, as the render itself did.
TEST(ExportRenderCache, AServedRenderRepeatsItsClippedCount) {
  TempFolder folder;
  ExportRenderCache cache;
  auto render = [&] {
    ExportProgress::noteClipped(7);
    return folder.write("out.wav", "rendered");
  };
  // Runs one export and returns its total. The earlier step notes 2 and the render 7, which makes
  // 9, whether the render really ran or was served.
  auto counted = [&] {
    return ExportProgress::run([](double) {}, nullptr,
                               [&] {
                                 ExportProgress::noteClipped(2);  // an earlier step of the same export
                                 cache.render("k", render);
                                 return ExportProgress::clipped();
                               });
  };
  EXPECT_EQ(counted(), 9);
  // The entry holds only what was clipped during its own render. Storing the total of 9 would
  // count the earlier step twice on the next hit.
  EXPECT_EQ(cache.state("k").clipped, 7);
  EXPECT_EQ(counted(), 9);
}

// A failure belongs to the caller whose callback threw. The waiting thread does not inherit it but
// runs its own callback, hence two renders and the second file's path.
TEST(ExportRenderCache, AWaiterRendersItselfAfterAFailure) {
  TempFolder folder;
  ExportRenderCache cache;
  std::atomic<bool> release{false};
  std::atomic<int> renders{0};
  std::thread a([&] {
    // The exception has to be caught inside the thread, since one that leaves a thread function
    // ends the process.
    EXPECT_THROW(cache.render("k",
                              [&]() -> std::string {
                                ++renders;
                                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                throw std::runtime_error("failed");
                              }),
                 std::runtime_error);
  });
  while (cache.state("k").kind != Kind::rendering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string second;
  std::thread b([&] {
    second = cache.render("k", [&] {
      ++renders;
      return folder.write("b.wav", "b");
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  a.join();
  b.join();
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(second, folder.file("b.wav"));
}

// A wait on the main thread would block it for as long as another thread renders, so the cache
// throws instead. The path /never would only appear if one of these callbacks ran.
TEST(ExportRenderCache, TheMainThreadIsRefusedAWait) {
  MainQueue::adoptCurrentThread();
  TempFolder folder;
  ExportRenderCache cache;
  std::atomic<bool> release{false};
  std::thread a([&] {
    cache.render("k", [&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return folder.write("a.wav", "a");
    });
  });
  while (cache.state("k").kind != Kind::rendering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_THROW(cache.render("k", [] { return std::string("/never"); }), ExportRenderCache::MainThreadWait);
  // The other thread has to finish before the last call, which then finds a ready entry and needs
  // no wait.
  release = true;
  a.join();
  EXPECT_EQ(cache.render("k", [] { return std::string("/never"); }), folder.file("a.wav"));  // a hit is fine
}

// The loop includes its upper bound and so stores maxEntries + 1 entries, all of which still fit.
// The next new key clears the whole table, not just the oldest entry, and is then stored alone.
TEST(ExportRenderCache, TheSixtySixthEntryEmptiesTheTable) {
  TempFolder folder;
  ExportRenderCache cache;
  std::string file = folder.write("a.wav", "a");
  for (int i = 0; i <= int(ExportRenderCache::maxEntries); ++i) cache.render(std::to_string(i), [&] { return file; });
  EXPECT_EQ(cache.state("0").kind, Kind::ready);
  cache.render("last", [&] { return file; });
  EXPECT_EQ(cache.state("0").kind, Kind::none);
  EXPECT_EQ(cache.state("last").kind, Kind::ready);
  // Emptying the table forgets entries but does not delete their files.
  EXPECT_TRUE(FileIO::exists(file));
}

// Deleting is limited by two conditions: the file was not handed out, and a whole folder goes only
// if this process created it. The three parts below each change one of them.
TEST(ExportRenderCache, DiscardDeletesOnlyWhatThisProcessMadeAndNeverHandedOut) {
  ExportRenderCache cache;
  std::string exports = exportsFolder();

  // An own "x-" folder goes whole.
  std::string rendered = Paths::join(exports, "disc_1.wav");
  ASSERT_FALSE(FileIO::writeAtomically(rendered, "a"));
  std::string named = ExportNaming::prettyExportURL(rendered, "Pad", std::string("loop"));
  // If the move had failed, the parent would be the shared exports folder and not one made for
  // this render.
  ASSERT_NE(named, rendered);
  ASSERT_FALSE(FileIO::writeAtomically(Paths::join(Paths::parent(named), "side.txt"), "b"));
  cache.render("k", [&] { return named; });
  cache.discardIfUnused(named);
  EXPECT_FALSE(FileIO::exists(Paths::parent(named)));
  // The entry goes along with the file, so the key does not lead to a path that is gone.
  EXPECT_EQ(cache.state("k").kind, Kind::none);

  // A handed-out file stays, and so does its entry.
  std::string kept = ExportNaming::prettyExportURL(
      [&] {
        std::string f = Paths::join(exports, "disc_2.wav");
        EXPECT_FALSE(FileIO::writeAtomically(f, "a"));
        return f;
      }(),
      "Pad", std::nullopt);
  cache.render("kept", [&] { return kept; });
  // The path is spelled with an extra ./ on purpose: handed-out files must be recognised by
  // location, not by identical text.
  cache.markHandedOut(Paths::join(Paths::parent(kept), "./" + Paths::lastComponent(kept)));
  cache.discardIfUnused(kept);
  EXPECT_TRUE(FileIO::exists(kept));
  EXPECT_EQ(cache.state("kept").kind, Kind::ready);

  // A folder merely named "x-" loses only the file.
  TempFolder outside;
  // The name has the same form as an own export folder, so the form alone must not be enough to
  // delete it with its other contents.
  std::string foreign = Paths::join(outside.path(), "x-12345678");
  ASSERT_FALSE(FileIO::createDirectories(foreign));
  std::string other = Paths::join(foreign, "other.txt");
  std::string file = Paths::join(foreign, "a.wav");
  ASSERT_FALSE(FileIO::writeAtomically(other, "keep"));
  ASSERT_FALSE(FileIO::writeAtomically(file, "a"));
  cache.discardIfUnused(file);
  EXPECT_FALSE(FileIO::exists(file));
  EXPECT_TRUE(FileIO::exists(other));

  cache.discardIfUnused(file);  // already gone: ignored
}

// The callbacks refer to local variables, so the queue has to be run until each completion has
// arrived, before the test ends.
TEST(ExportRenderCache, MainThreadCallersCompleteOnTheMainQueue) {
  MainQueue::adoptCurrentThread();
  TempFolder folder;
  ExportRenderCache cache;
  std::string out = folder.write("a.wav", "a");
  std::optional<std::string> delivered;
  bool onMain = false;
  cache.renderAsync(
      "k", [&] { return out; },
      [&](const std::string& url, std::exception_ptr failure) {
        onMain = MainQueue::isMainThread();
        // Success and failure share one callback; a non-null exception pointer marks the failure.
        delivered = failure ? "failed" : url;
      });
  ASSERT_TRUE(MainQueue::runUntil([&] { return delivered.has_value(); }, 10));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(*delivered, out);

  bool failed = false;
  // Without a key the callback still runs, and what it throws reaches the completion as a pointer
  // instead of escaping from the worker.
  cache.renderAsync(
      std::nullopt, []() -> std::string { throw std::runtime_error("no"); },
      [&](const std::string&, std::exception_ptr failure) { failed = failure != nullptr; });
  // Waiting on the flag proves that the completion was called with an exception, since a success
  // would leave it false.
  EXPECT_TRUE(MainQueue::runUntil([&] { return failed; }, 10));
}
