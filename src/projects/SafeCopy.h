#pragma once
// Crash-safe copies into library and project folders: each copy goes to a hidden temporary file
// beside its destination, journaled, and is renamed into place without replacing anything, under
// a name no other running copy holds. Background copies share one work queue, two at a time.
#include "platform/files/Expected.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SafeCopy {

// (bytes copied, bytes in total), on the copying thread.
using Progress = std::function<void(int64_t done, int64_t total)>;

// Copies source into folder under destinationName (the source's own name when none), inserting
// " 2", " 3", ... before the extension while the name is taken or reserved. Answers the created
// file's path, or a readable reason after leaving nothing behind.
Expected<std::string> copy(const std::string& source, const std::string& folder,
                           const std::optional<std::string>& destinationName = std::nullopt,
                           const Progress& progress = {});

// The first free name for `name` in folder, reserved until release(path). Fails for a name or
// folder holding a NUL and when no candidate is free.
Expected<std::string> reserveDestination(const std::string& name, const std::string& folder);
void release(const std::string& path);
// True while a running copy holds that name (letter case does not count).
bool isReserved(const std::string& path);

// Counts one pending copy into folder until the returned release is called (once; later calls
// do nothing).
std::function<void()> holdPending(const std::string& folder);
bool hasPending(const std::string& folder);
// True while a reservation, a running copy's temporary file or a pending hold lies in the folder
// or below it.
bool hasActivity(const std::string& folder);

// ".tambrelix-copy-XXXXXXXX.part"
bool isTempName(const std::string& name);

// Removes what copies of dead processes left, as their journal markers name it; answers how many
// temporary files went. A temporary file is deleted only inside one of knownFolders (every place
// copies go) and never through a link below one. A marker whose file lies elsewhere, or whose
// folder is missing, stays for 30 days, so a later start that knows the folder still removes the
// file; one naming something no copy writes is removed alone. Does nothing without a journal
// folder.
int sweepOrphans(const std::vector<std::string>& knownFolders);
// Cancels every running copy and removes its temporary file (at quit).
void cleanUpForTermination();

// Process-wide settings. Without a journal folder copies write no markers.
void setJournalDirectory(const std::optional<std::string>& folder);
std::optional<std::string> journalDirectory();
void setAllowClone(bool allow);
bool allowClone();
// Called with the destination just before the first rename attempt of each copy.
void setBeforeRenameHook(std::function<void(const std::string& destination)> hook);

// Points of a copy where tests stop the process: after the marker's bytes are written, after
// each chunk of data, and after the data is synced just before the rename.
enum class Stage { journalWrite, dataWrite, beforeRename };
void setStageHook(std::function<void(Stage, int64_t bytesCopied)> hook);
// Where the 8-digit tokens of temporary names come from (random by default; tests force
// collisions with it).
void setTokenGenerator(std::function<std::string()> generator);

// The copy work queue (utility priority, at most two items at a time).
void enqueue(std::function<void()> work);

}  // namespace SafeCopy
