#pragma once
// Tells the page which project folders are missing, only when that set changes. The folder tests
// run on one serial queue, never on the main thread (a sleeping volume may block them); everything
// else is main thread only.
#include "platform/queues/Clock.h"
#include "projects/ProjectFolder.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ProjectAvailabilityTracker : public std::enable_shared_from_this<ProjectAvailabilityTracker> {
 public:
  using Projects = std::function<std::vector<ProjectFolder>()>;
  using Exists = std::function<bool(const std::string&)>;
  // The missing paths, sorted.
  using Emit = std::function<void(const std::vector<std::string>&)>;

  // Unforced checks run at most this often.
  static constexpr double throttleSeconds = 8.0;

  static std::shared_ptr<ProjectAvailabilityTracker> make(Projects projects, Emit emit, Exists exists = {});

  // Emits when the missing set differs from what the page was last told. Skipped while a check
  // runs, and (unless forced) within throttleSeconds of the last start.
  void check(bool force, double now);
  // The missing paths now, sorted, on the main queue; the page is taken to be told them.
  void current(std::function<void(const std::vector<std::string>&)> completion);
  // The page already learned about this one folder.
  void note(const std::string& path, bool missing);

  bool inFlight() const { return inFlight_; }

 private:
  ProjectAvailabilityTracker(Projects projects, Emit emit, Exists exists);
  void test(std::function<void(ProjectAvailabilityTracker&, std::set<std::string>)> then);

  Projects projects_;
  Emit emit_;
  Exists exists_;
  std::set<std::string> reported_;
  bool inFlight_ = false;
  double lastRun_ = -1e300;
};
