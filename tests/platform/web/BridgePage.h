#pragma once
// The real web view with the real bridge over a library the test fills, on the null device. A
// fixture's SetUp fills `database`, then opens its page with openPage().
#include "audio/AudioEngine.h"
#include "bridge/MessageNames.h"
#include "bridge/NativeBridge.h"
#include "library/LibraryDatabase.h"
#include "platform/queues/MainQueue.h"
#include "platform/web/WebViewHost.h"
#include "support/PageScript.h"
#include "support/TempFolder.h"
#include "support/TestServiceSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class BridgePage : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(WebViewHost::initializeToolkit()); }

  void SetUp() override { database = LibraryDatabase::atFile(folder.file("library.sqlite")); }

  // Writes html as the page, builds the bridge over `database` and loads the page.
  void openPage(const char* html) {
    page = folder.write("page.html", html);
    roots.add(folder.path());
    settings = std::make_unique<SettingsStore>(folder.file("settings.json"));
    serviceSet.engineOptions.useDevices = false;
    serviceSet.use(*database);
    bridge = NativeBridge::create(serviceSet, roots, *settings, BridgeServices{}, page);

    WebViewHost::Options options;
    options.pageFile = page;
    options.messageNames = MessageNames::all();
    options.onMessage = [this](const PageMessage& message, const PageReply& reply) {
      bridge->receive(message, beforeDelivery ? reply.preparedBy(beforeDelivery) : reply);
    };
    options.allowNavigation = [](const std::optional<std::string>& url) { return url.has_value(); };
    options.visible = false;
    host = std::make_shared<WebViewHost>(options);
    bridge->setWebView(host);
    host->loadPage();
    ASSERT_TRUE(MainQueue::runUntil([&] { return host->isUIAlive(); }, 20));
  }

  void TearDown() override {
    bridge.reset();
    host.reset();
    MainQueue::runFor(0.05);
  }

  nlohmann::json evaluate(const std::string& script) {
    return PageScript::value(*host, script).value_or(nlohmann::json());
  }

  // Run on each answer by the view's delivery, after the bridge's own preparation (none: nothing).
  PageReply::Preparation beforeDelivery;

  TempFolder folder;
  std::string page;
  std::unique_ptr<LibraryDatabase> database;
  TestServiceSet serviceSet;
  AllowedRoots roots;
  std::unique_ptr<SettingsStore> settings;
  std::shared_ptr<NativeBridge> bridge;
  std::shared_ptr<WebViewHost> host;
};
