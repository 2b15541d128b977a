#pragma once
// Mounts and unmounts of volumes (GIO's volume monitor), reported on the main queue while the
// returned token lives.
#include <functional>
#include <memory>

namespace VolumeMonitor {

std::shared_ptr<void> observe(std::function<void()> mounted, std::function<void()> unmounted);

}  // namespace VolumeMonitor
