/*
 * Checks how the effect chain store reads, repairs and writes its JSON file. Each test works in a
 * temporary folder and mostly opens a second store on the same path, so what it compares has been
 * through the disk and not just through memory. The common thread is that a user's chain must not
 * be lost: damaged files are copied aside before they may be replaced, values that cannot be
 * stored stop the write, and the user is told through notices, which the tests collect.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fx/FXChainStore.h"
#include "platform/files/FileIO.h"
#include "platform/queues/Log.h"
#include "support/TempFolder.h"

namespace {
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Matches by prefix because the rest of a copy's name varies. A folder that cannot be listed
// counts as holding no copies.
size_t copiesBeside(const TempFolder& folder, const std::string& name) {
  size_t n = 0;
  for (const auto& entry : FileIO::list(folder.path()).value_or(std::vector<std::string>{}))
    if (entry.rfind(name + ".bak-unreadable-", 0) == 0) ++n;
  return n;
}

struct Opened {
  std::unique_ptr<FXChainStore> store;
  std::vector<std::string> notices;
};

Opened open(const std::string& path) {
  Opened o;
  FXChainStore::Services services;
  services.notice = [&o](const std::string& text) { o.notices.push_back(text); };
  o.store = std::make_unique<FXChainStore>(path, true, services);
  return o;
}
}  // namespace

// What a file holds when it is read; damaged files leave a copy and tell the user once.
TEST(FXChainStore, ReadingTolerantAndDamagedFiles) {
  const std::string keptCopy = "Your FX chain file could not be read; a copy was kept. Starting empty.";
  // Missing slot fields take defaults, but a preset without its slots, a wrong type or a number
  // too large makes the whole file unreadable. 1e300 is valid JSON and fits a double, yet not a
  // float. An empty file counts as an empty chain and not as damage, so it brings neither notice
  // nor copy.
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    std::vector<FXSlotSetting> slots;
    std::vector<std::string> notices;
    size_t copies;
  } cases[] = {
      {"empty object", "fx-chain.json", "{}", {}, {}, 0},
      {"slot with only an identifier",
       "fx-chain.json",
       R"({"slots":[{"identifier":"x"}]})",
       {{"x", "", std::nullopt, false}},
       {},
       0},
      {"null state",
       "fx-chain.json",
       R"({"slots":[{"identifier":"x","stateBase64":null,"bypassed":true}]})",
       {{"x", "", std::nullopt, true}},
       {},
       0},
      {"unknown keys ignored", "fx-chain.json", R"({"slots":[],"extra":1})", {}, {}, 0},
      {"preset without slots", "fx-chain.json", R"({"presets":[{"name":"A"}]})", {}, {keptCopy}, 1},
      {"wrong type", "fx-chain.json", R"({"slots":[{"identifier":"x","bypassed":"yes"}]})", {}, {keptCopy}, 1},
      {"not JSON in the seam chain's file",
       "seam-fx-chain.json",
       "this is { not json at all",
       {},
       {"Your Zozi Vudiz FX chain file could not be read; a copy was kept. Starting empty."},
       1},
      {"empty file", "fx-chain.json", "", {}, {}, 0},
      {"mix beyond float range", "fx-chain.json", R"({"slots":[{"identifier":"x"}],"mix":1e300})", {}, {keptCopy}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string path = folder.write(c.file, c.text);
    auto o = open(path);
    EXPECT_EQ(o.store->settings().slots, c.slots);
    EXPECT_EQ(o.notices, c.notices);
    EXPECT_EQ(copiesBeside(folder, c.file), c.copies);
    EXPECT_EQ(readText(path), c.text) << "the file itself stays until the next write";
  }
}

TEST(FXChainStore, LoadRemovesTemporariesOfInterruptedWrites) {
  TempFolder folder;
  folder.write(".fx-chain.json.tmp-00000000deadbeef", "{");
  // The chain file itself does not exist here, so the cleanup must not depend on there being one
  // to read.
  auto opened = open(folder.file("fx-chain.json"));
  EXPECT_FALSE(FileIO::exists(folder.file(".fx-chain.json.tmp-00000000deadbeef")));
}

TEST(FXChainStore, RoundTripWritesOnlyPresentOptionalKeys) {
  TempFolder folder;
  std::string path = folder.file("fx-chain.json");
  FXChainSettings settings;
  // One slot carries a state and the other none, so the round trip covers both forms of the
  // optional field.
  settings.slots = {{"61756678.64656c79.6170706c", "Delay", "AAE=", true}, {"x", "X", std::nullopt, false}};
  settings.presets = {{"Warm", {{"y", "Y", std::nullopt, false}}}};
  settings.blacklistedIdentifiers = {"z"};
  {
    auto o = open(path);
    o.store->update([&](FXChainSettings& s) { s = settings; });
    // The write returns an error text, or nothing when it worked, so false is the good result
    // here.
    ASSERT_FALSE(o.store->write());
  }
  std::string text = readText(path);
  // Neither value was set, so its key must be left out entirely instead of being written as null.
  EXPECT_EQ(text.find("\"mix\""), std::string::npos);
  EXPECT_EQ(text.find("pendingLoadIdentifier"), std::string::npos);
  EXPECT_NE(text.find("\n  \"slots\""), std::string::npos) << "pretty-printed";
  EXPECT_EQ(open(path).store->settings(), settings);

  folder.write("seam-fx-chain.json", R"({"mix":0.5})");
  auto seam = open(folder.file("seam-fx-chain.json"));
  EXPECT_EQ(seam.store->settings().mix, 0.5f);
  ASSERT_FALSE(seam.store->write());
  EXPECT_EQ(open(folder.file("seam-fx-chain.json")).store->settings().mix, 0.5f);
}

TEST(FXChainStore, MixIsClampedOnReadAndNothingNonFiniteIsWritten) {
  TempFolder folder;
  std::vector<std::string> log;
  Log::setCapture([&](const std::string& line) { log.push_back(line); });
  std::string path = folder.write("fx-chain.json", R"({"mix":2})");
  auto o = open(path);
  EXPECT_EQ(o.store->settings().mix, 1.0f);
  // An out-of-range mix is corrected and logged but does not count as damage, so the user is not
  // bothered with a notice.
  EXPECT_TRUE(o.notices.empty());
  EXPECT_NE(std::find(log.begin(), log.end(), "TAMBRELIX: FXChainSettings - stored mix 2.000000 clamped to 1.000000"),
            log.end());
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    o.store->update([&](FXChainSettings& s) { s.mix = bad; });
    // The update takes the bad value into memory, and it is the write that refuses it. JSON has no
    // form for infinity or NaN, so writing one would leave a file that cannot be read back.
    EXPECT_EQ(o.store->write(), std::optional<std::string>("a number is not finite"));
    EXPECT_EQ(readText(path), R"({"mix":2})") << "the last good file stays";
  }
  Log::setCapture(nullptr);
}

TEST(FXChainStore, QuarantineListsOnceAndRemovesSlots) {
  TempFolder folder;
  auto o = open(folder.file("fx-chain.json"));
  o.store->update([](FXChainSettings& s) {
    // The identifier appears in two slots around another one, so removal has to take both and keep
    // "b" between them.
    s.slots = {{"a", "A", std::nullopt, false}, {"b", "B", std::nullopt, false}, {"a", "A", std::nullopt, false}};
    s.presets = {{"P", {{"a", "A", std::nullopt, false}}}};
    s.pendingLoadIdentifier = "a";
  });
  o.store->blacklist("a");
  o.store->blacklist("a");
  // No explicit write came before this, so reading the list from a new store shows that
  // blacklisting saves by itself.
  auto read = open(folder.file("fx-chain.json")).store->settings();
  EXPECT_EQ(read.blacklistedIdentifiers, std::vector<std::string>{"a"});
  ASSERT_EQ(read.slots.size(), 1u);
  EXPECT_EQ(read.slots[0].identifier, "b");
  EXPECT_EQ(read.presets[0].slots.size(), 1u) << "presets keep their slots";
  // The pending load named the identifier that was just blacklisted, so it has to be cleared with
  // it.
  EXPECT_FALSE(read.pendingLoadIdentifier);
}

// A damaged file that could be copied may be replaced; one that could not is never written over.
TEST(FXChainStore, DamagedFileIsOnlyReplacedOnceCopied) {
  TempFolder folder;
  std::string path = folder.write("fx-chain.json", "{ damaged");
  {
    auto o = open(path);
    o.store->setPendingLoad("61756678.64656c79.6170706c");
    // The first store is still open here; the second sees the value only because setting a pending
    // load writes it to disk at once.
    EXPECT_EQ(open(path).store->settings().pendingLoadIdentifier, "61756678.64656c79.6170706c");
  }

  TempFolder locked;
  std::string damaged = locked.write("fx-chain.json", "{ damaged");
  // Without write permission on the folder no new file can be created in it, so the copy fails,
  // while the damaged file can still be read.
  ASSERT_EQ(chmod(locked.path().c_str(), 0555), 0);
  bool writable = access(locked.path().c_str(), W_OK) == 0;  // root ignores the mode
  std::vector<std::string> log;
  Log::setCapture([&](const std::string& line) { log.push_back(line); });
  auto o = open(damaged);
  // Given back before any check that could end the test, because the temporary folder cannot be
  // emptied while it is locked.
  ASSERT_EQ(chmod(locked.path().c_str(), 0755), 0);
  if (writable) {
    Log::setCapture(nullptr);
    GTEST_SKIP() << "the folder stays writable for this user";
  }
  ASSERT_EQ(o.notices.size(), 1u);
  EXPECT_NE(o.notices[0].find("no copy could be made"), std::string::npos);
  ASSERT_EQ(chmod(locked.path().c_str(), 0555), 0);
  // Locked again, the store still cannot make its copy, so the write must report an error and
  // leave the file as it is.
  EXPECT_TRUE(o.store->write());
  ASSERT_EQ(chmod(locked.path().c_str(), 0755), 0);
  Log::setCapture(nullptr);
  EXPECT_EQ(readText(damaged), "{ damaged") << "the only copy of the user's chain survives";
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "TAMBRELIX: FXChainStore - write of " + damaged + " held back: the unreadable file has no copy"),
            log.end());
  EXPECT_TRUE(o.store->writesHeldBack());
  EXPECT_FALSE(o.store->write());  // the folder can take a copy now: the copy is made first, then the file is written
  EXPECT_EQ(copiesBeside(locked, "fx-chain.json"), 1u);
  // Once the copy exists the hold is lifted, and the damaged text may be replaced.
  EXPECT_FALSE(o.store->writesHeldBack());
  EXPECT_NE(readText(damaged), "{ damaged");
}
