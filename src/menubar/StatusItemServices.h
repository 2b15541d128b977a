#pragma once
// What the status item controller takes from the rest of the application, as functions: the
// clock, the queues, the page, the export jobs and the settings. The launch fills them from the
// bridge; tests pass fakes. Every function may be empty except now, mainQueue and renderQueue.
#include "export/SelectionExportJob.h"
#include "platform/queues/MainQueue.h"
#include "state/AppSettings.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>

struct StatusItemServices {
  using Work = std::function<void()>;
  template <class T>
  using Completion = std::function<void(const std::optional<T>&)>;

  std::function<double()> now;  // seconds, monotonic
  std::function<void(Work)> mainQueue;
  // The serial menu-bar render queue: one render at a time.
  std::function<void(Work)> renderQueue;
  std::function<bool()> appActive;
  std::function<double()> outputRms;
  // Work every interval seconds on the main queue until the handle is cancelled.
  std::function<MainQueue::Handle(double interval, Work)> repeating;
  // Work once after a delay in seconds, on the main queue.
  std::function<void(double seconds, Work)> after;

  // The page: a script without result, the plan script with its text result, an event.
  std::function<void(const std::string& script)> evaluate;
  std::function<void(Completion<std::string>)> askPlan;
  std::function<void(const std::string& name, const nlohmann::json& payload)> emit;

  // The loaded sound: whether it is an online one, whether its original is on disk, its file.
  std::function<bool()> remoteSource;
  std::function<bool()> remoteSourceReady;
  std::function<void(Completion<std::string>)> resolveSource;

  // Export jobs: none when the plan gives no job; whether the same export renders elsewhere;
  // the render through the render cache, taken on the main thread with the live state it needs
  // and run on the render queue (throws); the lead-in job.
  std::function<std::optional<SelectionExportJob>(const std::string& plan, const std::string& source)> selectionJob;
  std::function<bool(const SelectionExportJob&)> renderingElsewhere;
  std::function<std::function<std::string(const SelectionExportJob&)>()> renderer;
  std::function<std::optional<SelectionExportJob>(const SelectionExportJob&)> leadInJob;
  // The soundstack mix render (runs on the render queue; throws), none when the mix is empty.
  std::function<std::function<std::string()>()> stackRender;
  std::function<std::string(std::exception_ptr)> failureText;
  // A file given to another application: the render cache keeps it.
  std::function<void(const std::string& file)> markHandedOut;
  std::function<bool(const std::string& path)> fileExists;

  std::function<AppSettings()> settings;
  std::function<void(const AppSettings&)> updateSettings;
  // Small per-user preferences ("menuBarLeadInPair", "compFadeLast_in").
  std::function<bool(const std::string& key)> readFlag;
  std::function<void(const std::string& key, double value)> writeNumber;
};
