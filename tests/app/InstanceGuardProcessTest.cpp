// Two processes launched together on one home: one owns the state and keeps every change; the
// other hands its session file over and writes nothing.
#include "compose/CompositionStore.h"
#include "compose/MixStore.h"
#include "platform/files/FileIO.h"
#include "platform/processes/ChildProcess.h"
#include "platform/processes/ProcessTable.h"
#include "platform/queues/MainQueue.h"
#include "shell/InstanceGuard.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

// Each entry goes into both stores, so one process adds 200 records in all.
constexpr int entriesPerProcess = 100;

// The entries a process adds: from its own batch file, or from one handed over to it.
void addBatch(const std::string& batchFile, CompositionStore& compositions, MixStore& mix) {
  auto text = FileIO::read(batchFile);
  if (!text) return;
  auto name = nlohmann::json::parse(*text, nullptr, false).value("name", std::string("?"));
  for (int i = 0; i < entriesPerProcess; ++i) {
    // The batch name is part of each path and id, so entries of "a" and "b" never replace one
    // another and a lost one shows in the total.
    std::string path = "/sounds/" + name + "-" + std::to_string(i) + ".wav";
    TrackComposition composition;
    composition.pitchCents = i + 1;  // an all-default composition is no entry
    ASSERT_FALSE(compositions.set(composition, path));
    MixTrack clip;
    clip.id = name + "-" + std::to_string(i);
    clip.path = path;
    clip.trimEnd = 1;
    ASSERT_FALSE(mix.append(clip));
  }
}

// Runs only inside a child the test below starts (the variable names the shared home).
TEST(InstanceGuardChild, Launch) {
  const char* root = std::getenv("TAMBRELIX_GUARD_HOME");
  const char* batch = std::getenv("TAMBRELIX_GUARD_BATCH");
  if (!root || !batch) GTEST_SKIP() << "a child of InstanceGuardProcesses only";
  // Set before the guard and the stores are created, so that both children work below the shared
  // home and not in the real user's folders.
  setenv("HOME", root, 1);
  setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (std::string(root) + "/runtime").c_str(), 1);
  InstanceGuard::LaunchOptions options;
  auto launch = InstanceGuard::enforceAtLaunch({"/x/tambrelix", batch}, ProcessTable::environment(), options);
  // An exit status means that another process owns the state. This one then ends before any store
  // is created, so it can't write.
  if (launch.exitStatus) {
    std::printf("handed-over %d %s\n", *launch.exitStatus, launch.notice.c_str());
    return;
  }
  ASSERT_TRUE(launch.owner);
  CompositionStore compositions;
  MixStore mix;
  int received = 0;
  launch.owner->setReceiver([&](const InstanceHandOver::Request& request) {
    for (const auto& file : request.files) {
      std::printf("received %s\n", file.c_str());
      addBatch(file, compositions, mix);
    }
    // Counted only after the whole request is stored, because the wait below ends as soon as this
    // is above zero.
    ++received;
  });
  // The owner's own entries come first; a hand-over is received while the main queue runs below.
  addBatch(batch, compositions, mix);
  // Gives up at the limit instead of hanging. The owner line is printed even then, but the parent
  // also looks for the received line and the full total.
  MainQueue::runUntil([&] { return received > 0; }, 20);
  std::printf("owner\n");
}

TEST(InstanceGuardProcesses, OneOwnerKeepsEveryEntryOfBoth) {
  TempFolder home;
  // The XDG rules ask for a runtime directory that only its user can access, hence 0700.
  ASSERT_FALSE(FileIO::createDirectories(home.file("runtime"), 0700));
  auto executable = ChildProcess::executablePath();
  ASSERT_TRUE(executable);
  setenv("TAMBRELIX_GUARD_HOME", home.path().c_str(), 1);
  std::vector<std::unique_ptr<ChildProcess>> children;
  std::vector<std::string> batches;
  for (const char* name : {"a", "b"}) {
    batches.push_back(home.write(std::string(name) + ".tambrelix", nlohmann::json{{"name", name}}.dump()));
    // A child copies the environment when it starts, so the same variable can name another batch
    // for the next one.
    setenv("TAMBRELIX_GUARD_BATCH", batches.back().c_str(), 1);
    children.push_back(std::make_unique<ChildProcess>());
    std::string error;
    // Both children are started before any output is collected. Waiting for the first one here
    // would leave it alone, with nobody to hand a file over.
    ASSERT_TRUE(children.back()->start(*executable, {"--gtest_filter=InstanceGuardChild.Launch"}, &error)) << error;
  }
  // Removed again so that the child test is skipped when this process reaches it.
  unsetenv("TAMBRELIX_GUARD_BATCH");
  unsetenv("TAMBRELIX_GUARD_HOME");
  std::vector<std::string> outputs;
  for (auto& child : children) outputs.push_back(child->collectOutput());
  int owners = 0, handedOver = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The newline in front keeps the word from matching inside another line. The owner has printed
    // its received line by then.
    if (outputs[i].find("\nowner\n") != std::string::npos) {
      ++owners;
      // With two children, 1 - i is the index of the other one, whose batch file the owner must
      // have received.
      EXPECT_NE(outputs[i].find("received " + batches[1 - i]), std::string::npos) << outputs[i];
    }
    if (outputs[i].find("handed-over 0") != std::string::npos) ++handedOver;
  }
  EXPECT_EQ(owners, 1) << outputs[0] << outputs[1];
  EXPECT_EQ(handedOver, 1) << outputs[0] << outputs[1];

  CompositionStore compositions(home.file("data/QUENDRAL/TAMBRELIX/compositions.json"));
  MixStore mix(home.file("data/QUENDRAL/TAMBRELIX/mixtracks.json"));
  // Two processes with 100 entries each, in two stores, make 400. A smaller sum means that one
  // process overwrote the other's changes.
  EXPECT_EQ(compositions.compositions().size() + mix.tracks().size(), size_t(4 * entriesPerProcess));
}

}  // namespace
