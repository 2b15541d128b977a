/*
 * Replaces the screen and the app around a StatusItemController, so that a test decides when each
 * asynchronous step ends. FakeHost keeps what it is told to show, and FakeWorld's services read
 * and write the world's own fields. Queued work and the completions for plans and sources wait in
 * containers: a press usually goes on by answering the plan, then the source, then calling
 * runRenders and runMain. The services capture the world's address, so it must outlive the
 * controller and must not move.
 */
#pragma once
// A status item host that records what the controller shows, and services whose queues, clock,
// page and renders the test drives by hand.
#include "menubar/StatusItemController.h"

#include <deque>
#include <map>
#include <stdexcept>

struct FakeHost : StatusItemHost {
  bool shown = false;
  // Counts the setImage calls, so a redraw with an equal state can still be noticed.
  int images = 0;
  MenuBarCard::State image;
  std::string toolTip;
  std::vector<double> alphas;
  bool buttonHeld = true;
  std::vector<std::vector<std::string>> drags;
  std::optional<std::optional<Rect>> panel;  // set while open: the chip rectangle or none
  int panelRedraws = 0;

  void show() override { shown = true; }
  void hide() override { shown = false; }
  void setImage(const MenuBarCard::State& state) override {
    image = state;
    ++images;
  }
  void setToolTip(const std::string& text) override { toolTip = text; }
  void setAlpha(double alpha) override { alphas.push_back(alpha); }
  bool primaryButtonHeld() override { return buttonHeld; }
  bool beginDrag(const std::vector<std::string>& files, const MenuBarCard::State&) override {
    drags.push_back(files);
    return true;
  }
  // Assigning an empty optional<Rect> still fills the outer optional, so a panel opened without a
  // chip counts as open.
  void openPanel(const std::optional<Rect>& chip) override { panel = chip; }
  void closePanel() override { panel.reset(); }
  bool panelOpen() const override { return panel.has_value(); }
  void redrawPanel() override { ++panelRedraws; }
};

struct FakeWorld {
  // Time stands still until the test changes this.
  double clock = 1000;
  bool active = true;
  double rms = 0;
  AppSettings settings;
  std::deque<std::function<void()>> main, render;
  std::vector<StatusItemServices::Completion<std::string>> planReplies;
  std::vector<StatusItemServices::Completion<std::string>> sourceReplies;
  std::vector<std::string> scripts;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<SelectionExportJob> rendered;
  // A test can replace this, for instance with a function that throws to act out a failed render.
  std::function<std::string(const SelectionExportJob&)> renderJob = [](const SelectionExportJob& job) {
    return "/renders/" + job.naming + ".wav";
  };
  // Empty by default, so stackRender then hands back a function that tests false.
  std::function<std::string()> stack;
  bool remote = false, remoteReady = true, elsewhere = false, leadPair = false;
  std::vector<std::string> handedOut;
  std::map<std::string, double> numbers;

  StatusItemServices services() {
    StatusItemServices s;
    s.now = [this] { return clock; };
    s.mainQueue = [this](StatusItemServices::Work work) { main.push_back(std::move(work)); };
    s.renderQueue = [this](StatusItemServices::Work work) { render.push_back(std::move(work)); };
    s.appActive = [this] { return active; };
    s.outputRms = [this] { return rms; };
    s.evaluate = [this](const std::string& script) { scripts.push_back(script); };
    // Completions are kept, not called, so a test can answer late, out of order or not at all.
    s.askPlan = [this](StatusItemServices::Completion<std::string> reply) { planReplies.push_back(std::move(reply)); };
    s.emit = [this](const std::string& name, const nlohmann::json& payload) { events.emplace_back(name, payload); };
    s.remoteSource = [this] { return remote; };
    s.remoteSourceReady = [this] { return remoteReady; };
    s.resolveSource = [this](StatusItemServices::Completion<std::string> reply) {
      sourceReplies.push_back(std::move(reply));
    };
    s.selectionJob = [](const std::string& plan, const std::string& source) -> std::optional<SelectionExportJob> {
      // With exceptions turned off, malformed text parses to a discarded value, which is not an
      // object and so ends as no job.
      auto value = nlohmann::json::parse(plan, nullptr, false);
      if (!value.is_object() || !value.contains("name")) return std::nullopt;
      SelectionExportJob job;
      job.sourceURL = source;
      job.naming = value["name"].get<std::string>();
      job.loopFade = value.value("loopFade", 0.0);
      return job;
    };
    s.renderingElsewhere = [this](const SelectionExportJob&) { return elsewhere; };
    s.renderer = [this] {
      // renderJob is looked up when the render runs, not when the renderer is fetched, so a
      // replacement made in between takes effect. The job is noted first, so a render that throws
      // is recorded too.
      return [this](const SelectionExportJob& job) {
        rendered.push_back(job);
        return renderJob(job);
      };
    };
    s.leadInJob = [](const SelectionExportJob& job) -> std::optional<SelectionExportJob> {
      // Only a looping fade gives a lead-in: "loop" with 0.3 yields "loop-lead" with 0, and that
      // job would yield no further one.
      if (job.loopFade <= 0) return std::nullopt;
      SelectionExportJob lead = job;
      lead.naming += "-lead";
      lead.loopFade = 0;
      return lead;
    };
    s.stackRender = [this] { return stack; };
    s.failureText = [](std::exception_ptr failure) {
      // Rethrowing is the way to reach the message inside an exception_ptr. A thrown type not
      // derived from std::exception leaves this function again.
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        return std::string("Export failed: ") + e.what();
      }
    };
    s.markHandedOut = [this](const std::string& file) { handedOut.push_back(file); };
    // A path with "gone" anywhere in it counts as a missing file, so tests pick their names
    // accordingly.
    s.fileExists = [](const std::string& path) { return path.find("gone") == std::string::npos; };
    s.settings = [this] { return settings; };
    s.updateSettings = [this](const AppSettings& next) { settings = next; };
    s.readFlag = [this](const std::string& key) { return key == "menuBarLeadInPair" && leadPair; };
    s.writeNumber = [this](const std::string& key, double value) { numbers[key] = value; };
    return s;
  }

  // Runs every queued render, then every main-queue item they queued.
  void runRenders() {
    // Drains the render queue alone; what the renders put on the main queue waits for runMain, so
    // a test can act between the two.
    while (!render.empty()) {
      // Taken off the queue before it runs, so work that queues more work meets a consistent
      // deque, and the loop runs the additions too.
      auto work = std::move(render.front());
      render.pop_front();
      work();
    }
  }
  void runMain() {
    while (!main.empty()) {
      auto work = std::move(main.front());
      main.pop_front();
      work();
    }
  }
};
