#pragma once
// The engine player's timeline bookkeeping: which stretch of the timeline the next chunk plays,
// the log of queued chunks, and the mapping from the node's played-sample count back to a
// timeline position. Pure state, no I/O; the engine player executes the plans it returns.
// Main thread only.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct ScheduledChunk {
  int64_t timelineStart = 0;  // node frame (since the run started) where the chunk begins to sound
  int64_t fileStart = 0;      // timeline frame its first frame stands for
  int64_t count = 0;

  bool operator==(const ScheduledChunk&) const = default;
};

struct LoopRegionFrames {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const LoopRegionFrames&) const = default;
};

// What the player must queue for the chunk just logged.
struct ChunkPlan {
  enum class Kind {
    segment,      // count frames of the file from timeline frame fileStart
    seamPortion,  // the seam buffer from seamOffset to its end
  };
  Kind kind = Kind::segment;
  int64_t fileStart = 0;
  int64_t count = 0;
  int64_t seamOffset = 0;
  // Segment only: the first chunk of a run, to be faded in (plain segment when that fails).
  bool declick = false;
  // Segment only: the armed replacement file becomes the audio file before this chunk is read.
  bool takeSwap = false;

  bool operator==(const ChunkPlan&) const = default;
};

class ChunkScheduler {
 public:
  static constexpr double chunkSeconds = 0.15;
  static constexpr int maxChunksInFlight = 6;

  // A timeline of audioFrames frames preceded by prefixFrames lead-in frames.
  ChunkScheduler(double sampleRate, int64_t audioFrames, int64_t prefixFrames);

  double sampleRate() const { return sampleRate_; }
  int64_t totalFrames() const { return totalFrames_; }
  int64_t prefixFrames() const { return prefixFrames_; }
  double duration() const { return duration_; }
  int64_t chunkFrames() const { return chunkFrames_; }

  // --- runs ---------------------------------------------------------------------------------
  // Resets the run state for a start at timeline frame s (already resolved by the caller).
  void startRun(int64_t startFrame);
  // Start frame for a position in seconds: clamped to the timeline, at or past the end replaced
  // by the loop start (or 0). None for an empty timeline.
  std::optional<int64_t> startFrameFor(double seconds) const;
  // Chooses and logs the next chunk; none when nothing more is to be queued in this run.
  std::optional<ChunkPlan> enqueueChunk();
  // A chunk of generation g has been played back. Returns false when it belongs to another run.
  bool chunkFinished(uint64_t generation);
  // The run has queued everything and all of it has played back.
  bool runEnded() const { return reachedEndOfFile && chunksInFlight == 0; }
  // Where a run that ended leaves the reported position, in seconds.
  double endPositionSeconds() const;

  // --- position -----------------------------------------------------------------------------
  // Timeline seconds for the node's count of rendered frames since the run started; `fallback`
  // when the log is empty.
  double positionSeconds(int64_t renderedFrames, double fallback) const;

  // --- loop ---------------------------------------------------------------------------------
  std::optional<LoopRegionFrames> loopRegion;
  int64_t loopCrossfadeFrames = 0;  // X
  int64_t seamBufferFrames = 0;     // the seam buffer's frame length; 0 without one
  int lapsCompleted = 0;
  std::optional<int> lapBudget;
  bool stopAfterLapBudget = false;
  bool isLastLap() const;
  int wrapsNoted = 0;  // wraps since the start, for the wrap log
  // Each wrap of this run when logWraps is set: the timeline frame where the new cycle starts
  // and the length of the seam that ends there (0 without one). For the loop probes.
  struct WrapEntry {
    int64_t timeline = 0;
    int64_t seamFrames = 0;
  };
  bool logWraps = false;
  std::vector<WrapEntry> wrapLog;

  // --- stop position ------------------------------------------------------------------------
  std::optional<int64_t> stopFrame;
  bool stopArmed = false;

  // --- armed swap, safe timeline range [a, b) ----------------------------------------------
  struct SwapRange {
    int64_t from = 0;
    int64_t to = 0;
  };
  std::optional<SwapRange> pendingSwap;

  // --- run state ----------------------------------------------------------------------------
  std::deque<ScheduledChunk> chunkLog;
  int chunksInFlight = 0;
  int64_t nextReadFrame = 0;
  int64_t nextTimelineFrame = 0;
  bool reachedEndOfFile = false;
  bool declickPending = false;
  uint64_t scheduleGeneration = 0;

 private:
  std::optional<ChunkPlan> readWithLimit(int64_t limit);
  void noteWrap();
  ChunkPlan logChunk(ChunkPlan plan);

  double sampleRate_;
  int64_t prefixFrames_;
  int64_t totalFrames_;
  double duration_;
  int64_t chunkFrames_;
};
