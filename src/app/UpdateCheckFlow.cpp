#include "app/UpdateCheckFlow.h"

#include <memory>

namespace UpdateCheckFlow {

std::string upToDateInformative(const std::string& marketingVersion, const std::string& buildStamp) {
  return "TAMBRELIX " + marketingVersion + " (build " + buildStamp + ") is the newest version.";
}

void run(const Hooks& hooks) {
  if (!hooks.check) return;
  auto kept = std::make_shared<Hooks>(hooks);
  hooks.check([kept](const std::optional<UpdateManager::Info>& offer, const std::optional<std::string>& failure) {
    const Hooks& h = *kept;
    if (!h.ask) return;
    // A check that reached no answer must not claim the version is the newest.
    if (!offer && failure) {
      h.ask(checkFailed, *failure, {"OK"});
      return;
    }
    if (!offer) {
      h.ask(upToDate, upToDateInformative(h.marketingVersion, h.buildStamp), {"OK"});
      return;
    }
    if (h.ask(updateAvailable, installInformative, {installButton, laterButton}) != 0) return;
    Text shown = h.showProgress ? h.showProgress(progressStart) : nullptr;
    if (!h.install) return;
    // The failure text takes the stage's place: the window stays open until the user closes it.
    Text text = [shown](const std::string& line) {
      if (shown) shown(line);
    };
    h.install(text, text);
  });
}

}  // namespace UpdateCheckFlow
