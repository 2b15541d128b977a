#pragma once
// A bridge over fakes: settings in a temporary file, a recording web view, recorded service calls,
// the services of a test set, and a call() that goes through the real reception and returns the
// one answer.
#include "bridge/BridgeNotifications.h"
#include "bridge/NativeBridge.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "support/RecordingWebView.h"
#include "support/TempFolder.h"
#include "support/TestServiceSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct Answer {
  int count = 0;  // how often the reply sink was called
  std::optional<nlohmann::json> result;
  std::optional<std::string> error;
};

class BridgeFixture : public testing::Test {
 protected:
  void SetUp() override {
    page = folder.write("index_inlined.html", "<html></html>");
    settings = std::make_unique<SettingsStore>(folder.file("settings.json"));
    // Each test its own project list: tests of one process share the support folder.
    serviceSet.calls.projectsFile = folder.file("projects.json");
    serviceSet.use(center);
    makeBridge();
  }

  // The bridge goes before what a fixture built for it (an audio engine, a library). Work it left
  // on the shared pool (a rescan, the metadata sweep) still reads the library: it ends before the
  // library goes, as the application's library outlives it.
  void TearDown() override {
    bridge.reset();
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 30);
    MainQueue::runFor(0.02);
  }

  void makeBridge() {
    bridge = NativeBridge::create(serviceSet, roots, *settings, services, page, folder.file("compositions.json"));
    bridge->setWebView(webView);
  }

  PageMessage message(const std::string& name, nlohmann::json body = nlohmann::json::array()) const {
    return PageMessage{name, std::move(body), true, "file://" + page, nullptr};
  }

  // Sends a message from the page and waits for its answer (main-queue work included). The wait
  // is generous: a sanitized build under a full parallel suite can take seconds for a rescan.
  std::shared_ptr<Answer> send(const PageMessage& m) {
    auto answer = std::make_shared<Answer>();
    bridge->receive(
        m, PageReply([answer](const std::optional<nlohmann::json>& result, const std::optional<std::string>& error) {
          ++answer->count;
          answer->result = result;
          answer->error = error;
        }));
    MainQueue::runUntil([&] { return answer->count > 0; }, 30);
    return answer;
  }
  std::shared_ptr<Answer> call(const std::string& name, nlohmann::json body = nlohmann::json::array()) {
    return send(message(name, std::move(body)));
  }

  // Events the page received so far: {name, payload} in order. Events reach the view through
  // work off the main thread, so a caller that knows how many there must be waits for them; the
  // short run after it lets a surplus show.
  std::vector<nlohmann::json> events(size_t atLeast = 0) {
    MainQueue::runUntil([&] { return parsedEvents().size() >= atLeast; }, 60);
    MainQueue::runFor(0.05);
    return parsedEvents();
  }

  std::vector<nlohmann::json> parsedEvents() const {
    std::vector<nlohmann::json> out;
    for (const auto& script : webView->scripts()) {
      auto start = script.find("JSON.parse(");
      auto end = script.find(");\n", start);
      if (start == std::string::npos || end == std::string::npos) continue;
      std::string literal = script.substr(start + 11, end - start - 11);
      out.push_back(nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>()));
    }
    return out;
  }

  // Notifications posted while the fixture lives: {name, userInfo}.
  std::vector<nlohmann::json> notifications;
  BridgeNotifications::Center center;
  std::vector<BridgeNotifications::Center::Token> tokens = [this] {
    std::vector<BridgeNotifications::Center::Token> out;
    for (const char* name : {BridgeNotifications::themeApplied, BridgeNotifications::settingsChanged,
                             BridgeNotifications::menuBarState, BridgeNotifications::menuBarPulse})
      out.push_back(center.observe(name, [this, name](const nlohmann::json& info) {
        notifications.push_back({{"name", name}, {"userInfo", info}});
      }));
    return out;
  }();

  TempFolder folder;
  std::string page;
  AllowedRoots roots;
  std::unique_ptr<SettingsStore> settings;
  TestServiceSet serviceSet;
  BridgeServices services;
  std::shared_ptr<RecordingWebView> webView = std::make_shared<RecordingWebView>();
  std::shared_ptr<NativeBridge> bridge;
};
