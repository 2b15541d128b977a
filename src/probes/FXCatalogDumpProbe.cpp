#include "probes/FXCatalogDumpProbe.h"

#include <unistd.h>

#include <cerrno>

#include "fx/FXPluginCatalog.h"

namespace FXCatalogDumpProbe {

int run() {
  std::string text = FXPluginCatalog::encodeList(FXPluginCatalog::listEffectPlugins());
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(1, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  return 0;
}

}  // namespace FXCatalogDumpProbe
