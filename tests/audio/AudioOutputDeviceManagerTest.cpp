/*
 * Feeds hand-built device lists to two functions that work on plain data: one picks the outputs to
 * offer, the other resolves a stored uid to a device id within such a list.
 */
#include "audio/AudioOutputDeviceManager.h"

#include <gtest/gtest.h>

using AudioOutputDeviceManager::Device;

namespace {
AudioDeviceInfo info(uint32_t id, std::string uid, std::string name, uint32_t outputs, bool hidden = false) {
  AudioDeviceInfo d;
  d.id = id;
  d.uid = std::move(uid);
  d.name = std::move(name);
  d.outputChannels = outputs;
  d.hidden = hidden;
  return d;
}
}  // namespace

TEST(AudioOutputDeviceManager, ListsVisibleOutputsInSystemOrder) {
  std::vector<AudioDeviceInfo> system = {
      info(1, "alsa:Mic", "Mic", 0),
      info(2, "pulse:Default", "Default", 2),
      info(3, "CADefaultDeviceAggregate-1-2", "Aggregate", 2),
      info(4, "alsa:Hidden", "Hidden", 2, true),
      info(5, "", "No UID", 2),
      info(6, "jack:system", "Speakers", 2),
      info(7, "alsa:hw:1", "Speakers", 8),
      info(8, "alsa:hw:2", "", 2),
  };
  // Ids 1, 3, 4 and 5 drop out for having no output channels, an aggregate uid, the hidden flag
  // and an empty uid. Two devices may share a name, and an empty name is replaced, not dropped.
  std::vector<Device> expected = {
      {2, "pulse:Default", "Default"},
      {6, "jack:system", "Speakers"},
      {7, "alsa:hw:1", "Speakers"},
      {8, "alsa:hw:2", "Unknown Device"},
  };
  EXPECT_EQ(AudioOutputDeviceManager::outputDevices(system), expected);
}

TEST(AudioOutputDeviceManager, StoredUidFindsItsDeviceOrTheDefault) {
  std::vector<Device> devices = {{6, "jack:system", "Speakers"}, {7, "alsa:hw:1", "Speakers"}};
  struct Case {
    std::optional<std::string> uid;
    std::optional<uint32_t> expected;
  };
  // Matching is exact, down to letter case. An absent, empty or unmatched uid gives nullopt, which
  // stands for the default device.
  const Case cases[] = {
      {"alsa:hw:1", 7u},  {"jack:system", 6u},          {"JACK:system", std::nullopt},
      {"", std::nullopt}, {std::nullopt, std::nullopt}, {"gone", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AudioOutputDeviceManager::deviceId(c.uid, devices), c.expected) << c.uid.value_or("<none>");
}
