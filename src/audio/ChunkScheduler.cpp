#include "audio/ChunkScheduler.h"

#include <algorithm>

ChunkScheduler::ChunkScheduler(double sampleRate, int64_t audioFrames, int64_t prefixFrames)
    : sampleRate_(sampleRate),
      prefixFrames_(std::max<int64_t>(prefixFrames, 0)),
      totalFrames_(std::max<int64_t>(audioFrames, 0) + std::max<int64_t>(prefixFrames, 0)),
      duration_(sampleRate > 0 ? double(totalFrames_) / sampleRate : 0),
      chunkFrames_(int64_t(sampleRate * chunkSeconds)) {}

std::optional<int64_t> ChunkScheduler::startFrameFor(double seconds) const {
  double t = std::clamp(seconds, 0.0, duration_);
  if (!(t == t)) t = 0;
  int64_t s = int64_t(t * sampleRate_);
  if (s >= totalFrames_) s = loopRegion ? loopRegion->start : 0;
  if (s >= totalFrames_) return std::nullopt;
  return s;
}

void ChunkScheduler::startRun(int64_t startFrame) {
  ++scheduleGeneration;
  stopArmed = stopFrame.has_value() && startFrame < *stopFrame;
  lapsCompleted = 0;
  wrapsNoted = 0;
  wrapLog.clear();
  chunkLog.clear();
  chunksInFlight = 0;
  nextReadFrame = startFrame;
  nextTimelineFrame = 0;
  reachedEndOfFile = false;
  declickPending = true;
}

bool ChunkScheduler::isLastLap() const {
  return stopAfterLapBudget && loopRegion && lapBudget && lapsCompleted + 1 >= *lapBudget;
}

void ChunkScheduler::noteWrap() {
  nextReadFrame = loopRegion->start;
  ++lapsCompleted;
  ++wrapsNoted;
  if (logWraps) wrapLog.push_back({nextTimelineFrame, 0});
}

ChunkPlan ChunkScheduler::logChunk(ChunkPlan plan) {
  chunkLog.push_back({nextTimelineFrame, plan.fileStart, plan.count});
  nextTimelineFrame += plan.count;
  ++chunksInFlight;
  return plan;
}

std::optional<ChunkPlan> ChunkScheduler::enqueueChunk() {
  if (totalFrames_ <= 0 || reachedEndOfFile) return std::nullopt;
  const bool lastLap = isLastLap();

  if (!loopRegion) {
    int64_t limit = totalFrames_;
    if (stopArmed && stopFrame) limit = std::min(totalFrames_, *stopFrame);
    return readWithLimit(limit);
  }

  const int64_t S = loopRegion->start;
  const int64_t E = loopRegion->end;
  const int64_t X = loopCrossfadeFrames;
  if (!lastLap && X >= 1 && seamBufferFrames > 0 && nextReadFrame >= E - X) {
    int64_t offset = std::max<int64_t>(nextReadFrame - (E - X), 0);
    if (offset < seamBufferFrames) {
      ChunkPlan plan;
      plan.kind = ChunkPlan::Kind::seamPortion;
      plan.fileStart = E - X + offset;
      plan.count = seamBufferFrames - offset;
      plan.seamOffset = offset;
      logChunk(plan);
      nextReadFrame = S;
      ++lapsCompleted;
      ++wrapsNoted;
      // The seam ends where the next cycle starts.
      if (logWraps) wrapLog.push_back({nextTimelineFrame, plan.count});
      return plan;
    }
    noteWrap();
    return readWithLimit(E - X);
  }

  if (nextReadFrame >= E) {
    if (lastLap) {
      reachedEndOfFile = true;
      return std::nullopt;
    }
    noteWrap();
    return readWithLimit(E - X);
  }
  return readWithLimit(lastLap ? E : E - X);
}

std::optional<ChunkPlan> ChunkScheduler::readWithLimit(int64_t limit) {
  const int64_t o = nextReadFrame;
  if (o >= limit) {
    reachedEndOfFile = true;
    return std::nullopt;
  }
  int64_t t = std::min(limit - o, chunkFrames_);
  if (t <= 0) {
    reachedEndOfFile = true;
    return std::nullopt;
  }
  // A chunk never spans the end of the lead-in.
  if (prefixFrames_ > 0 && o < prefixFrames_) t = std::min(t, prefixFrames_ - o);

  ChunkPlan plan;
  plan.fileStart = o;
  if (pendingSwap) {
    if (pendingSwap->from <= o && o < pendingSwap->to) {
      plan.takeSwap = true;
      pendingSwap.reset();
    } else if (o < pendingSwap->from && o + t > pendingSwap->from) {
      // End exactly where the swap may take place.
      t = pendingSwap->from - o;
    }
  }
  plan.count = t;
  plan.declick = declickPending;
  declickPending = false;
  nextReadFrame += t;
  return logChunk(plan);
}

bool ChunkScheduler::chunkFinished(uint64_t generation) {
  if (generation != scheduleGeneration) return false;
  chunksInFlight = std::max(chunksInFlight - 1, 0);
  if (!chunkLog.empty()) chunkLog.pop_front();
  return true;
}

double ChunkScheduler::endPositionSeconds() const {
  if (stopArmed && !loopRegion && stopFrame && *stopFrame < totalFrames_) return double(*stopFrame) / sampleRate_;
  return duration_;
}

double ChunkScheduler::positionSeconds(int64_t r, double fallback) const {
  if (chunkLog.empty()) return fallback;
  for (const auto& chunk : chunkLog) {
    if (chunk.timelineStart <= r && r < chunk.timelineStart + chunk.count) {
      return std::min(double(chunk.fileStart + r - chunk.timelineStart) / sampleRate_, duration_);
    }
  }
  int64_t p = r < chunkLog.front().timelineStart ? chunkLog.front().fileStart
                                                 : chunkLog.back().fileStart + chunkLog.back().count;
  return std::min(double(p) / sampleRate_, duration_);
}
