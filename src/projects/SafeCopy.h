#pragma once
// Crash-safe copies into library and project folders: each copy goes to a hidden temporary file
// beside its destination and is renamed into place without replacing anything, under a name no
// other running copy holds. Copies run on one work queue, at most two at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace SafeCopy {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// (bytes copied, bytes in total)
using Progress = std::function<void(int64_t done, int64_t total)>;

// Copies source into folder under destinationName (the source's own name when none), inserting
// " 2", " 3", ... before the extension while the name is taken or reserved. Returns the created
// file's path; throws Failure with a readable reason.
std::string copy(const std::string& source, const std::string& folder,
                 const std::optional<std::string>& destinationName = std::nullopt, const Progress& progress = {});

// Counts one pending copy into folder until the returned release is called (once; later calls
// do nothing).
std::function<void()> holdPending(const std::string& folder);
bool hasPending(const std::string& folder);
bool isReserved(const std::string& path);

// The copy work queue (utility priority, at most two items at a time).
void enqueue(std::function<void()> work);

}  // namespace SafeCopy
