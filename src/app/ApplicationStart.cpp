#include "app/ApplicationStart.h"

#include "platform/os/DesktopApplication.h"
#include "platform/os/Log.h"

#include <cstdio>

namespace ApplicationStart {

int run(const std::vector<std::string>&) {
  std::string error;
  if (!DesktopApplication::initialize(&error)) {
    Log::write("TAMBRELIX: cannot start the application - " + error);
    std::fprintf(stderr, "TAMBRELIX: %s\n", error.c_str());
    return 1;
  }
  DesktopApplication::showMainWindow("TAMBRELIX", 1200, 620);
  DesktopApplication::run();
  return 0;
}

}  // namespace ApplicationStart
