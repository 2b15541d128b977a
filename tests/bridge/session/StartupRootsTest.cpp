/*
 * Replays a start of the application over the library folder and project left by a previous run,
 * and checks which paths the allowed roots cover afterwards. Each case fills a database and a
 * projects file of its own through one bridge, then builds a second bridge that starts from them.
 * The start-up choice is applied before StartupRoots runs, because the roots follow from what the
 * choice left in place.
 */
#include "bridge/session/StartupRoots.h"

#include "bridge/BridgeFixture.h"
#include "bridge/session/BridgeSessionWorkspace.h"
#include "library/LibraryDatabase.h"
#include "platform/queues/GlobalQueue.h"
#include "sessions/SessionLifecycle.h"

#include <functional>

namespace {

// Answers without a user, so a start-up choice never stops at a dialog: changes are dropped and no
// save location is given. Reports are swallowed, as one case asks for a session that was never
// written.
class RootsTestPrompts : public SessionPrompts {
 public:
  Answer askToSaveChanges(const std::optional<std::string>&) override { return Answer::dontSave; }
  std::optional<std::string> chooseSaveLocation() override { return std::nullopt; }
  void reportSaveFailure(const std::string&, const std::string&) override {}
  void reportLoadFailure(const std::string&, const std::string&) override {}
  void notice(const std::string&) override {}
};

}  // namespace

using StartupRootsTest = BridgeFixture;

// The previous run left a library folder and a project; after the start-up choice the page may
// reach only what the choice kept, and the projects root the settings keep.
TEST_F(StartupRootsTest, AfterTheStartupChoiceTheRootsAreWhatItKept) {
  const std::string library = folder.file("Library"), project = folder.file("Project"), other = folder.file("Other"),
                    projectsRoot = folder.file("Projects");
  for (const auto& path : {library, project, other, projectsRoot}) ASSERT_FALSE(FileIO::createDirectories(path));
  auto chosen = settings->settings();
  chosen.projectsRootPath = projectsRoot;
  ASSERT_FALSE(settings->update(chosen));
  Session naming;
  naming.folders = {{"Other", other}};
  const std::string otherSession = folder.write("Other.tambrelix", *naming.encoded());
  struct Case {
    const char* name;
    StartupChoice choice;
    std::vector<std::string> allowed, refused;
  };
  // A session that fails to open leaves the previous workspace standing, so the last case still
  // allows the library and the project.
  const std::vector<Case> cases = {
      {"New Session", StartupChoice::newSession(), {projectsRoot}, {library, project, other}},
      {"a session naming another folder",
       StartupChoice::recent(otherSession),
       {other, projectsRoot},
       {library, project}},
      {"a session that does not open",
       StartupChoice::recent(folder.file("gone.tambrelix")),
       {library, project, projectsRoot},
       {other}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The roots outlive a round's bridge; those admitted by the previous case would make this
    // one's refusals fail.
    for (const auto& root : roots.roots()) roots.remove(root);
    const std::string run = "run" + std::to_string(++round);
    auto database = LibraryDatabase::atFile(folder.file(run + ".sqlite"));
    serviceSet.use(*database);
    serviceSet.calls.projectsFile = folder.file(run + "-projects.json");
    // The previous run's workspace, as this start finds it.
    makeBridge();
    ASSERT_TRUE(bridge->library().addFolder("Library", library));
    bridge->projectStore().replace({{"Project", project, std::nullopt}});
    makeBridge();
    // Both folders are reachable before the choice, so a later refusal is the effect of the
    // choice.
    ASSERT_TRUE(roots.isAllowed(library) && roots.isAllowed(project));

    BridgeSessionWorkspace workspace(*bridge);
    RootsTestPrompts prompts;
    SessionLifecycle life(workspace, prompts, {folder.file("recovery.tambrelix"), folder.file("template.tambrelix")});
    life.applyStartupChoice(c.choice);
    StartupRoots::admitAfterStartupChoice(*bridge);
    for (const auto& path : c.allowed) EXPECT_TRUE(roots.isAllowed(path)) << path;
    for (const auto& path : c.refused) EXPECT_FALSE(roots.isAllowed(path)) << path;

    // A rescan the load started still reads the library.
    bridge.reset();
    // The database is local to this round and goes at the closing brace, so the round first lets
    // the background queue run dry.
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 30);
  }
}
