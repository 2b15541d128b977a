#include "probes/FeaturesProbe.h"

#include "probes/support/ProbeSupport.h"
#include "state/ReleaseFeatures.h"

namespace FeaturesProbe {

int run(const std::vector<std::string>&, const std::vector<std::string>&) {
  const nlohmann::json flags = ReleaseFeatures::forJS();
  const auto text = [&flags](const char* key) {
    if (!flags.contains(key)) return std::string("false");
    const auto& value = flags[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  ProbeSupport::line("preview=" + text("preview") + " soundstack=" + text("soundstack") +
                     " commons=" + text("commons") + " online=" + text("online") + " devLine=false");
  return 0;
}

}  // namespace FeaturesProbe
