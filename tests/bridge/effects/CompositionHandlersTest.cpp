#include "bridge/LibraryFixture.h"

#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"
#include "platform/queues/GlobalQueue.h"
#include "state/AppNotices.h"
#include "support/FileSizeLimit.h"

namespace {

using json = nlohmann::json;

class CompositionMessages : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    chain = std::make_unique<FXChain>(folder.file("fx-chain.json"));
    chain->catalogIdentifiers = [] { return std::set<std::string>{}; };
    serviceSet.use(*chain);
    SeamFXChain::Services seamServices;
    seamServices.remapEditors = [](const SeamFXChain::Mapping&) {};
    seam = std::make_unique<SeamFXChain>(folder.file("seam-fx-chain.json"), seamServices);
    serviceSet.use(*seam);
    makeBridge();
    sound = libraryFolder + "/kick.wav";
  }
  void TearDown() override {
    // Saves of the seam chain may still run on a global queue; the chains must outlive them.
    GlobalQueue::waitUntilIdle(10);
    LibraryFixture::TearDown();
    chain.reset();
    seam.reset();
  }

  // Names of the events sent since the last call, once at least `expected` of them came.
  std::vector<std::string> newEventNames(size_t expected = 0) {
    auto all = events(seen + expected);
    std::vector<std::string> out;
    for (size_t i = seen; i < all.size(); ++i) out.push_back(all[i]["name"]);
    seen = all.size();
    return out;
  }

  std::unique_ptr<FXChain> chain;
  std::unique_ptr<SeamFXChain> seam;
  std::string sound;
  size_t seen = 0;
};

// Whatever the path, the sound's chains replace both live ones and the page hears of both; a
// path outside the allowed roots counts as a sound without a composition.
TEST_F(CompositionMessages, FetchingInstallsTheSoundsChainsAndTellsThePage) {
  struct Case {
    const char* what;
    json body;
  } cases[] = {
      {"no arguments", json::array()},
      {"a sound without a composition", json::array({sound})},
      {"a path that is not text", json::array({3})},
      {"a path outside the allowed roots", json::array({"/etc/hostname"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chain->useGlobalChain();
    newEventNames();
    EXPECT_EQ(call("getComposition", c.body)->result, json(nullptr));
    EXPECT_TRUE(chain->isTrackScoped());
    EXPECT_TRUE(chain->slots().empty());
    EXPECT_EQ(seam->mix(), 1.0f);
    EXPECT_EQ(newEventNames(2), (std::vector<std::string>{"fxChainChanged", "seamFxChainChanged"}));
  }
}

// A save that cannot be written is still answered null, unchanged saves included; the user hears
// of it once, from the store.
TEST_F(CompositionMessages, ASaveThatCannotBeWrittenIsAnsweredNull) {
  auto& notices = bridge->appNotices();
  notices.resetForProbe();
  std::vector<std::shared_ptr<Answer>> answers;
  {
    FileSizeLimit full(16);
    for (int pitch : {300, 300, 400})
      answers.push_back(call("setComposition", json::array({sound, {{"pitchCents", pitch}}})));
  }
  for (const auto& answer : answers) {
    EXPECT_EQ(answer->result, json(nullptr));
    EXPECT_FALSE(answer->error) << *answer->error;
  }
  EXPECT_EQ(bridge->compositionStore().composition(sound)->pitchCents, 400);
  auto told = notices.pendingTexts();
  for (const auto& text : notices.deliveredTexts()) told.push_back(text);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("Your compositions could not be saved (File too large).", 0), 0u) << told[0];
}

TEST_F(CompositionMessages, SavingThenFetchingGivesThePageFormBack) {
  EXPECT_EQ(call("setComposition", json::array({"/etc/hostname", {{"pitchCents", 300}}}))->result, json(nullptr));
  EXPECT_FALSE(bridge->compositionStore().composition("/etc/hostname"));

  EXPECT_EQ(call("setComposition", json::array({sound, {{"pitchCents", 300}}}))->result, json(nullptr));
  auto stored = bridge->compositionStore().composition(sound);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fxChain, std::vector<FXSlotSetting>{});
  EXPECT_FALSE(stored->seamFxChain);

  auto pageForm = call("getComposition", json::array({sound}))->result.value();
  EXPECT_EQ(pageForm["pitchCents"], 300);
  EXPECT_EQ(pageForm["hasFxChain"], true);

  // Only a path, with no effect active: the stored composition goes.
  chain->useGlobalChain();
  EXPECT_EQ(call("setComposition", json::array({sound}))->result, json(nullptr));
  EXPECT_FALSE(bridge->compositionStore().composition(sound));
  EXPECT_TRUE(chain->isTrackScoped());
}

}  // namespace
