#pragma once
// A project "Old" in a projects root with a stored path in every store a rename moves: the
// project list, a composition, a mix clip, a library row and an allowed root, plus a journal.
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/MainQueue.h"
#include "projects/ProjectRename.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

struct RenameStores {
  explicit RenameStores(const std::string& folder)
      : projects(folder + "/projects.json", [](const std::string&) {}),
        compositions(folder + "/compositions.json", [](const std::string&) {}),
        mix(folder + "/mixtracks.json", [](const std::string&) {}),
        database(LibraryDatabase::atFile(folder + "/library.sqlite")),
        journal(folder + "/project-renames.json") {
    projects.rootOverride = folder + "/Projects";
  }
  ProjectRename::Stores stores() { return {projects, compositions, mix, roots, *database, &journal}; }

  ProjectStore projects;
  CompositionStore compositions;
  MixStore mix;
  AllowedRoots roots;
  std::unique_ptr<LibraryDatabase> database;
  RenameJournal journal;
};

struct RenameFixture {
  RenameFixture() {
    root = folder.file("Projects");
    oldPath = root + "/Old";
    newPath = root + "/New";
    sound = oldPath + "/kick.wav";
  }

  // Lists the project and stores its paths everywhere; the stores are then closed.
  void fill() {
    RenameStores s(folder.path());
    ASSERT_TRUE(s.projects.createProject("Old", std::nullopt));
    ASSERT_FALSE(FileIO::writeAtomically(sound, "RIFF"));
    TrackComposition composition;
    composition.gainDb = 3;
    ASSERT_FALSE(s.compositions.set(composition, sound));
    MixTrack clip;
    clip.id = "clip";
    clip.path = sound;
    ASSERT_FALSE(s.mix.replace({clip}));
    LibraryDatabase::Row row;
    row.path = sound;
    row.name = "kick.wav";
    row.folderName = "lib";
    row.format = "WAV";
    s.database->insert({row});
  }

  // Each store's idea of where the sound is: "old", "new" or "mixed".
  static std::string where(RenameStores& s, const std::string& oldSound, const std::string& newSound) {
    int atOld = 0, atNew = 0;
    auto count = [&](bool old, bool fresh) {
      atOld += old;
      atNew += fresh;
    };
    const auto& list = s.projects.projects();
    count(list.size() == 1 && list[0].path == Paths::parent(oldSound),
          list.size() == 1 && list[0].path == Paths::parent(newSound));
    count(s.compositions.composition(oldSound).has_value(), s.compositions.composition(newSound).has_value());
    count(s.mix.tracks().size() == 1 && s.mix.tracks()[0].path == oldSound,
          s.mix.tracks().size() == 1 && s.mix.tracks()[0].path == newSound);
    count(s.database->row(oldSound).has_value(), s.database->row(newSound).has_value());
    if (atOld == 4 && atNew == 0) return "old";
    if (atNew == 4 && atOld == 0) return "new";
    return "mixed";
  }

  TempFolder folder;
  std::string root, oldPath, newPath, sound;
};
