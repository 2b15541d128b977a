/*
 * Connects two callbacks to GIO's volume monitor for as long as a token lives. observe() passes
 * the Observation's address to both signals, and the handlers call back through it.
 */
#include "platform/desktop/VolumeMonitor.h"

#include <gio/gio.h>

namespace VolumeMonitor {

namespace {

struct Observation {
  GVolumeMonitor* monitor = nullptr;
  gulong added = 0, removed = 0;
  std::function<void()> mounted, unmounted;
  ~Observation() {
    if (!monitor) return;
    // The monitor is shared and may outlive this record, so its handlers must go before the
    // callbacks they point to.
    g_signal_handler_disconnect(monitor, added);
    g_signal_handler_disconnect(monitor, removed);
    g_object_unref(monitor);
  }
};

void onMounted(GVolumeMonitor*, GMount*, gpointer data) { static_cast<Observation*>(data)->mounted(); }
void onUnmounted(GVolumeMonitor*, GMount*, gpointer data) { static_cast<Observation*>(data)->unmounted(); }

}  // namespace

std::shared_ptr<void> observe(std::function<void()> mounted, std::function<void()> unmounted) {
  auto observation = std::make_shared<Observation>();
  observation->mounted = std::move(mounted);
  observation->unmounted = std::move(unmounted);
  // Signals arrive on the thread-default main context, the application's main queue.
  observation->monitor = g_volume_monitor_get();
  observation->added = g_signal_connect(observation->monitor, "mount-added", G_CALLBACK(onMounted), observation.get());
  observation->removed =
      g_signal_connect(observation->monitor, "mount-removed", G_CALLBACK(onUnmounted), observation.get());
  // The shared_ptr<void> keeps the deleter made for Observation, so its destructor still runs.
  return observation;
}

}  // namespace VolumeMonitor
