#include "app/OnlineLaunch.h"

#include "bridge/OnlineSources.h"
#include "online/CommonsClient.h"
#include "online/StreamedPreview.h"

#include <memory>

namespace OnlineLaunch {

void install() {
  auto commons = std::make_shared<CommonsClient>(CommonsClient::standardConfig());
  OnlineSources::install({commons});
  StreamedPreview::install(commons->config().downloadPolicy, commons->config().cacheFolder);
}

}  // namespace OnlineLaunch
