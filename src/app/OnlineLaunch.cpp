/*
 * Creates one commons client, registers it as an online source and gives its download policy and
 * cache folder to the streamed preview, so both work from the same configuration.
 */
#include "app/OnlineLaunch.h"

#include "app/ApplicationServices.h"
#include "audio/AudioEngine.h"
#include "bridge/online/OnlineSources.h"
#include "online/CommonsClient.h"
#include "online/StreamedPreview.h"

#include <memory>

namespace OnlineLaunch {

void install(ApplicationServices& services) {
  auto commons = std::make_shared<CommonsClient>(CommonsClient::standardConfig());
  OnlineSources::install({commons});
  // The engine is passed as a function, so services.audio() is not called during the launch here.
  StreamedPreview::install(
      services.streamingAudition(), [&services]() -> AudioEngine& { return services.audio(); },
      commons->config().downloadPolicy, commons->config().cacheFolder);
}

}  // namespace OnlineLaunch
