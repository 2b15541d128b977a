#pragma once
// A library query as an online source takes it, built from the page's query dictionary.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct OnlineQuery {
  std::string search;
  std::string sortKey = "name";
  bool ascending = true;
  std::optional<double> minDuration;
  std::optional<double> maxDuration;
  std::vector<int> sampleRates;
  std::vector<std::string> formats;  // empty: all
  int offset = 0;
  int limit = 100;
  bool allowRestricted = false;

  // A key of the wrong type keeps its default; offset and limit are clamped to 0...10^6. None when
  // a search or a list passes its bound: such a query finds nothing.
  static std::optional<OnlineQuery> fromPage(const nlohmann::json& dictionary);
};
