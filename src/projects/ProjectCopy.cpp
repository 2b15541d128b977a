/*
 * Copies one sound file into a folder and hands its saved composition to the new copy. Both entry
 * points first ask isAlreadyThere, then let SafeCopy do the copying, and finish in adopted, which
 * builds the outcome and calls adopt. The asynchronous one does the copying in a queued job and
 * the rest on the main queue.
 */
#include "projects/ProjectCopy.h"

#include "platform/files/Paths.h"
#include "platform/queues/MainQueue.h"
#include "projects/SafeCopy.h"

#include <algorithm>

namespace ProjectCopy {

namespace {

// Adopt always runs for a new file: a default composition clears whatever the name held before.
Outcome adopted(const std::string& created, const std::optional<TrackComposition>& kept, const Adopt& adopt) {
  Outcome outcome;
  outcome.created = created;
  // A composition equal to the default once normalized counts as none, so adopt gets a plain
  // default and the flag stays false.
  outcome.compositionCopied = kept && kept->normalizedForComparison() != TrackComposition{};
  if (adopt) adopt(outcome.compositionCopied ? *kept : TrackComposition{}, created);
  return outcome;
}

}  // namespace

bool isAlreadyThere(const std::string& source, const std::string& folder) {
  auto there = Paths::resolved(Paths::join(folder, Paths::lastComponent(source)));
  auto self = Paths::resolved(source);
  return there && self && *there == *self;
}

void copyWholeFileAsync(const std::string& source, const std::string& folder, const CompositionFor& compositionFor,
                        Adopt adopt, FractionProgress progress, Completion completion) {
  std::optional<TrackComposition> kept = compositionFor ? compositionFor(source) : std::nullopt;
  // Taken before the job is queued and released after completion, so the hold also covers the wait
  // in the queue.
  auto release = SafeCopy::holdPending(folder);
  SafeCopy::enqueue(
      [=, adopt = std::move(adopt), progress = std::move(progress), completion = std::move(completion)]() mutable {
        std::optional<std::string> created;
        std::optional<std::string> failure;
        // Tested when the job runs, not when it was asked for. If the file is already there,
        // created and failure both stay empty, which the main thread step reads as alreadyThere.
        if (!isAlreadyThere(source, folder)) {
          auto copied = SafeCopy::copy(source, folder, std::nullopt, [&progress](int64_t done, int64_t total) {
            // 50 of 200 bytes gives 0.25; a total of 0 gives -1, and more bytes than the total are
            // capped at 1.
            if (progress) progress(total < 1 ? -1.0 : std::min(1.0, double(done) / double(total)));
          });
          if (copied)
            created = *copied;
          else
            failure = copied.reason();
        }
        MainQueue::async([=, adopt = std::move(adopt), completion = std::move(completion)] {
          Result result;
          if (failure) {
            result.failure = failure;
          } else if (!created) {
            result.outcome.alreadyThere = true;
          } else {
            result.outcome = adopted(*created, kept, adopt);
          }
          if (completion) completion(result);
          release();
        });
      });
}

Expected<Outcome> copyWholeFile(const std::string& source, const std::string& folder,
                                const CompositionFor& compositionFor, const Adopt& adopt) {
  if (isAlreadyThere(source, folder)) return Outcome{std::nullopt, true, false};
  auto created = SafeCopy::copy(source, folder);
  if (!created) return created.failure();
  // Here the composition is read after the copy, and only if the copy succeeded.
  return adopted(*created, compositionFor ? compositionFor(source) : std::nullopt, adopt);
}

}  // namespace ProjectCopy
