/*
 * Finds out which project folders are missing and reports the set when it differs from the last
 * one told. Both check and current go through test, which reads the project list on the calling
 * thread, probes the folders on the serial queue and hands the answer back on the main queue. The
 * remembered set, reported_, is touched only on that last step and in note, so it needs no lock.
 */
#include "projects/ProjectAvailabilityTracker.h"

#include "platform/queues/MainQueue.h"
#include "platform/queues/SerialQueue.h"
#include "projects/ProjectAvailability.h"

namespace {

// One queue for the process: a tracker may go while its test still runs there.
SerialQueue& testQueue() {
  static SerialQueue queue("tambrelix.project-availability");
  return queue;
}

std::vector<std::string> sorted(const std::set<std::string>& paths) { return {paths.begin(), paths.end()}; }

}  // namespace

std::shared_ptr<ProjectAvailabilityTracker> ProjectAvailabilityTracker::make(Projects projects, Emit emit,
                                                                             Exists exists) {
  return std::shared_ptr<ProjectAvailabilityTracker>(
      new ProjectAvailabilityTracker(std::move(projects), std::move(emit), std::move(exists)));
}

ProjectAvailabilityTracker::ProjectAvailabilityTracker(Projects projects, Emit emit, Exists exists)
    : projects_(std::move(projects)),
      emit_(std::move(emit)),
      exists_(exists ? std::move(exists) : Exists(ProjectAvailability::folderExists)) {}

void ProjectAvailabilityTracker::test(std::function<void(ProjectAvailabilityTracker&, std::set<std::string>)> then) {
  std::weak_ptr<ProjectAvailabilityTracker> weak = weak_from_this();
  // The list and the exists function are copied into the job, so the probing never reads the
  // tracker's members from the queue.
  testQueue().async([weak, list = projects_(), exists = exists_, then = std::move(then)] {
    // With the tracker gone nobody wants the answer, so the possibly slow probes are skipped.
    if (weak.expired()) return;
    auto missing = ProjectAvailability::missingPaths(list, exists);
    MainQueue::async([weak, then, missing = std::move(missing)] {
      if (auto tracker = weak.lock()) then(*tracker, missing);
    });
  });
}

void ProjectAvailabilityTracker::check(bool force, double now) {
  // With a last start at 100, an unforced check at 107 is dropped and one at 108 runs. The initial
  // -1e300 lets the first one through.
  if (!force && now - lastRun_ < throttleSeconds) return;
  // This holds for forced checks too; a dropped call leaves lastRun_ as it was.
  if (inFlight_) return;
  inFlight_ = true;
  lastRun_ = now;
  test([](ProjectAvailabilityTracker& self, std::set<std::string> missing) {
    self.inFlight_ = false;
    if (missing == self.reported_) return;
    self.reported_ = std::move(missing);
    if (self.emit_) self.emit_(sorted(self.reported_));
  });
}

void ProjectAvailabilityTracker::current(std::function<void(const std::vector<std::string>&)> completion) {
  test([completion = std::move(completion)](ProjectAvailabilityTracker& self, std::set<std::string> missing) {
    self.reported_ = std::move(missing);
    completion(sorted(self.reported_));
  });
}

void ProjectAvailabilityTracker::note(const std::string& path, bool missing) {
  if (missing)
    reported_.insert(path);
  else
    reported_.erase(path);
}
