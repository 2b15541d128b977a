#include "probes/support/OutputWait.h"

#include "platform/graph/AudioGraph.h"
#include "platform/queues/Clock.h"

namespace OutputWait {

bool keepWaiting(double seconds, double hostElapsed, double outputElapsed) {
  if (hostElapsed >= seconds * maxSlowdown + graceSeconds) return false;
  return hostElapsed < seconds || outputElapsed < seconds;
}

double renderedSeconds(const AudioGraph& graph) {
  const AudioTime time = graph.lastOutputRenderTime();
  return time.sampleRate > 0 ? double(time.sampleTime) / time.sampleRate : 0;
}

void wait(double seconds, const std::function<double()>& outputClock, const std::function<void()>& step) {
  const double host0 = Clock::monotonicSeconds();
  const double output0 = outputClock();
  while (keepWaiting(seconds, Clock::monotonicSeconds() - host0, outputClock() - output0)) step();
}

}  // namespace OutputWait
