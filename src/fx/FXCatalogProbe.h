#pragma once
// The plug-in scan in a child process of this executable ("--fx-catalog-dump"), so that a
// plug-in that hangs or crashes while listed costs a failed scan, not the application.
// Blocks its (background) calling thread.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fx/FXPluginCatalog.h"

namespace FXCatalogProbe {

struct Failed {
  std::string message;
};
struct TimedOut {};
using Result = std::variant<std::vector<FXPluginCatalog::Plugin>, Failed, TimedOut>;

struct Options {
  std::optional<std::string> executable;  // none: the running executable
  std::vector<std::string> arguments{"--fx-catalog-dump"};
  double limitSeconds = 20.0;
};

Result scan();
Result scan(const Options& options);

}  // namespace FXCatalogProbe
