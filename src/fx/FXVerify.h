#pragma once
// The verification harness: every listed plug-in goes through loading, an offline render of a
// written test file, live rendering on an engine (the null device) with resets, bypass and a
// state round trip and its editor, each plug-in in a child process of this executable so a crash
// or hang is that plug-in's failure. Main thread.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fx/FXPluginCatalog.h"

class PluginInstance;

namespace FXVerify {

struct Outcome {
  FXPluginCatalog::Plugin plugin;
  bool passed = false;
  std::optional<std::string> failedStep;
  std::string detail;
  double seconds = 0;
};

struct ChildOptions {
  std::optional<std::string> executable;  // none: the running executable
  std::vector<std::string> arguments;     // empty: "--fx-verify-one" and the identifier
  double limitSeconds = 60.0;
};

int run(const std::optional<std::string>& filter);
int runOne(const std::string& identifier);
// The child's steps from "live" on, on a unit already loaded: 0, or 2 after the failure line.
int runUnitSteps(const std::shared_ptr<PluginInstance>& unit, const std::string& title);

// Ends the child with the view step's failure line and status 2 unless disarmed within
// `seconds`; disarmed when it goes out of scope.
class ViewWatchdog {
 public:
  explicit ViewWatchdog(double seconds);
  ~ViewWatchdog();
  ViewWatchdog(const ViewWatchdog&) = delete;
  ViewWatchdog& operator=(const ViewWatchdog&) = delete;
  void disarm();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool disarmed_ = false;
  std::thread thread_;
};
Outcome verifyInChild(const FXPluginCatalog::Plugin& plugin, const ChildOptions& options = {});

// The outcome from what a child printed and how it ended (pure).
Outcome decideOutcome(const FXPluginCatalog::Plugin& plugin, const std::string& output, bool timedOut,
                      std::optional<int> signal, std::optional<int> exitStatus, double limitSeconds);
// Plug-ins selected by a filter (lower-cased substring of manufacturer or name, or the identifier).
std::vector<FXPluginCatalog::Plugin> select(const std::vector<FXPluginCatalog::Plugin>& all,
                                            const std::optional<std::string>& filter);

}  // namespace FXVerify
