#include "render/ReverseExporter.h"

#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(ReverseExporter, ReversesTheRangeInPlaceAndTwiceGivesTheSourceBack) {
  TempFolder folder;
  const std::string source = folder.file("pad.wav");
  const double rate = 48000;
  auto signal = AudioFixtures::testSignal(2, 150000);
  AudioFixtures::write(source, signal, rate);
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> range;
    int64_t first, last;  // the frames reversed
  } cases[] = {
      {"whole file", std::nullopt, 0, 150000},
      {"1.0 to 2.0 s", std::pair(1.0, 2.0), 48000, 96000},
      {"across block borders, not a multiple of them", std::pair(0.1, 3.0), 4800, 144000},
      {"start not below end: whole file", std::pair(2.0, 2.0), 0, 150000},
      {"end past the file", std::pair(0.5, 10.0), 24000, 150000},
      {"one frame", std::pair(1.0, 1.0 + 1.5 / rate), 48000, 48001},
  };
  for (const auto& c : cases) {
    const std::string once = ReverseExporter::renderReversed(source, c.range);
    EXPECT_NE(once.find("/TAMBRELIX-Reverse/pad_rev_"), std::string::npos) << c.name;
    auto out = AudioFixtures::readAll(once);
    auto expected = signal;
    for (auto& ch : expected) std::reverse(ch.begin() + c.first, ch.begin() + c.last);
    EXPECT_EQ(out, expected) << c.name;
    EXPECT_EQ(AudioFixtures::readAll(ReverseExporter::renderReversed(once, c.range)), signal) << c.name;
  }
  struct Refusal {
    const char* name;
    std::pair<double, double> range;
  } refusals[] = {{"start at the end", {150000 / rate, 9.0}}, {"start past the end", {5.0, 9.0}}};
  for (const auto& r : refusals) {
    try {
      ReverseExporter::renderReversed(source, r.range);
      ADD_FAILURE() << r.name;
    } catch (const RenderFailure& e) {
      EXPECT_EQ(e.message(), "Empty range") << r.name;
    }
  }
  AudioFixtures::write(folder.file("empty.wav"), AudioFixtures::Channels(1), rate);
  EXPECT_THROW(ReverseExporter::renderReversed(folder.file("empty.wav"), std::nullopt), RenderFailure);
}
