/*
 * Copies a whole sound file into a project folder, once on the calling thread and once
 * asynchronously, and compares the outcomes. The copy asks a lookup for the source's composition
 * and hands the composition to keep, with the new path, to an adopt callback; the fixture supplies
 * both and records what adopt received. copyAsync pumps the main queue until the completion has
 * run, and copySync reshapes its answer to the same Result, so one set of expectations serves both
 * ways.
 */
#include "projects/ProjectCopy.h"

#include "platform/files/FileIO.h"
#include "platform/queues/MainQueue.h"
#include "projects/SafeCopy.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One call of the adopt callback, with the thread it came on.
struct Adopted {
  TrackComposition composition;
  std::string path;
  bool onMain = false;
};

// A source folder with kick.wav (and its composition, when given) and a project folder.
struct CopyFixture {
  TempFolder folder;
  std::string source, project;
  std::optional<TrackComposition> composition;
  std::vector<Adopted> adopted;

  CopyFixture() {
    // createDirectories returns an error when it fails, so a false value means the folder was
    // made.
    EXPECT_FALSE(FileIO::createDirectories(folder.file("library")));
    EXPECT_FALSE(FileIO::createDirectories(folder.file("project")));
    source = folder.write("library/kick.wav", "RIFF kick");
    project = folder.file("project");
  }
  ProjectCopy::CompositionFor lookup() {
    // Only the source path has a composition; a lookup with the target path would find none.
    return [this](const std::string& path) { return path == source ? composition : std::nullopt; };
  }
  ProjectCopy::Adopt adopt() {
    return [this](const TrackComposition& c, const std::string& path) {
      adopted.push_back({c, path, MainQueue::isMainThread()});
    };
  }
  ProjectCopy::Result copyAsync(const std::string& from, const std::string& into, std::vector<double>* fractions) {
    std::optional<ProjectCopy::Result> result;
    ProjectCopy::copyWholeFileAsync(
        from, into, lookup(), adopt(), [fractions](double f) { fractions->push_back(f); },
        [&](const ProjectCopy::Result& r) {
          EXPECT_TRUE(SafeCopy::hasPending(into));  // the hold outlives the completion
          result = r;
        });
    EXPECT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 10));
    // The hold on the target folder is let go after the completion has returned, so the queue gets
    // another short turn before the check that it is gone.
    MainQueue::runFor(0.01);
    EXPECT_FALSE(SafeCopy::hasPending(into));
    return result.value_or(ProjectCopy::Result{});
  }
  // The calling-thread copy in the asynchronous one's shape.
  ProjectCopy::Result copySync(const std::string& from, const std::string& into) {
    auto copied = ProjectCopy::copyWholeFile(from, into, lookup(), adopt());
    // A failed copy becomes an empty outcome with its reason, the shape the asynchronous copy
    // reports.
    if (!copied) return {{}, copied.reason()};
    return {*copied, std::nullopt};
  }
};

TrackComposition pitched() {
  TrackComposition c;
  c.pitchCents = 300;
  return c;
}

}  // namespace

TEST(ProjectCopy, TheCompositionTravelsOnlyWhenItDiffersFromTheDefault) {
  struct Case {
    const char* name;
    std::optional<TrackComposition> composition;
    bool copied;
  } cases[] = {{"changed", pitched(), true}, {"default", TrackComposition{}, false}, {"none", std::nullopt, false}};
  for (const auto& c : cases) {
    for (bool async : {false, true}) {
      CopyFixture f;
      f.composition = c.composition;
      // kick.wav is already taken in the project, so the copy must land at "kick 2.wav" and leave
      // the taken name alone.
      f.folder.write("project/kick.wav", "taken");
      std::vector<double> fractions;
      auto result = async ? f.copyAsync(f.source, f.project, &fractions) : f.copySync(f.source, f.project);
      EXPECT_EQ(result.failure, std::nullopt) << c.name;
      const auto& outcome = result.outcome;
      std::string expected = f.project + "/kick 2.wav";
      EXPECT_EQ(outcome.created, expected) << c.name;
      EXPECT_FALSE(outcome.alreadyThere) << c.name;
      EXPECT_EQ(outcome.compositionCopied, c.copied) << c.name;
      ASSERT_EQ(f.adopted.size(), 1u) << c.name;
      EXPECT_EQ(f.adopted[0].path, expected) << c.name;
      // adopt is called even when nothing travels, and then gets the default composition. The new
      // path therefore has a defined composition in all three cases.
      EXPECT_EQ(f.adopted[0].composition, c.copied ? pitched() : TrackComposition{}) << c.name;
      if (async) {
        EXPECT_TRUE(f.adopted[0].onMain) << c.name;
        EXPECT_EQ(fractions, std::vector<double>{1.0}) << c.name;
      }
    }
  }
}

// The composition is the one of the moment of the request, not of when the copy ran.
TEST(ProjectCopy, TheAsynchronousCopyTakesTheCompositionAtTheRequest) {
  CopyFixture f;
  f.composition = pitched();
  std::optional<ProjectCopy::Result> result;
  ProjectCopy::copyWholeFileAsync(f.source, f.project, f.lookup(), f.adopt(), {},
                                  [&](const ProjectCopy::Result& r) { result = r; });
  // The queue has not been pumped yet. A lookup made after this line would find nothing and
  // compositionCopied would be false.
  f.composition.reset();
  ASSERT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 10));
  EXPECT_TRUE(result->outcome.compositionCopied);
}

TEST(ProjectCopy, NothingIsCopiedOntoItselfAndFailuresLeaveNothing) {
  CopyFixture f;
  f.composition = pitched();
  std::vector<double> fractions;
  // The target is the folder the source already lies in. That counts as success with nothing
  // created, rather than as a reason to make "kick 2.wav".
  auto same = f.copyAsync(f.source, f.folder.file("library"), &fractions);
  EXPECT_FALSE(same.failure);
  EXPECT_TRUE(same.outcome.alreadyThere);
  EXPECT_FALSE(same.outcome.created);
  auto sync = f.copySync(f.source, f.folder.file("library"));
  EXPECT_FALSE(sync.failure);
  EXPECT_TRUE(sync.outcome.alreadyThere);

  auto failed = f.copyAsync(f.folder.file("library/gone.wav"), f.project, &fractions);
  EXPECT_EQ(failed.failure, std::string("No such file or directory"));
  EXPECT_EQ(f.copySync(f.folder.file("library/gone.wav"), f.project).failure, std::string("No such file or directory"));
  // These cover all four calls above: neither the copy onto itself nor the failed one adopts a
  // composition or reports progress.
  EXPECT_TRUE(f.adopted.empty());
  EXPECT_TRUE(fractions.empty());
  EXPECT_EQ(FileIO::list(f.project)->size(), 0u);
  // Just kick.wav is left in the library, so no numbered or partial copy was made there.
  EXPECT_EQ(FileIO::list(f.folder.file("library"))->size(), 1u);
}

TEST(ProjectCopy, AnEmptySourceReportsAnUnknownFraction) {
  CopyFixture f;
  std::string empty = f.folder.write("library/empty.wav", "");
  std::vector<double> fractions;
  auto result = f.copyAsync(empty, f.project, &fractions);
  EXPECT_EQ(result.outcome.created, f.project + "/empty.wav");
  // The single report is -1 in place of the 1.0 an ordinary copy ends with, so a progress display
  // has to accept a value outside 0 to 1.
  EXPECT_EQ(fractions, std::vector<double>{-1.0});
}
