#pragma once
// The audition transport: one sound at a time, with the five loop modes, pitch, gain, EQ, fades
// and the live effect chain's wet envelope. For each loop mode it chooses the file an engine
// player plays (the source, a faded copy, or a rendered loop), builds a new engine player when
// that file changes and swaps it in once the old one has ramped down. Renders run on a global
// queue; their results are applied on the main queue only while the state they were made for
// still holds. Main thread only.
#include "audio/AudioEngine.h"
#include "audio/EQSettings.h"
#include "audio/EngineAudioPlayer.h"
#include "audio/LoopMode.h"
#include "audio/WaveformPeaks.h"
#include "audition/AuditionEnvelope.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class FXChain;
class StreamingAudition;

class PreviewPlayer {
 public:
  using FXMode = AuditionEnvelope::FXMode;
  struct FXSnapshot {
    FXMode mode = FXMode::off;
    double level = 0;
    std::optional<std::vector<CurvePoint>> curve;
  };
  struct LoadResult {
    double duration = 0;
    WaveformPeaks::Data peaks;
  };
  struct PendingRegion {
    double start = 0, end = 0;
    bool reverse = false;
  };
  using PeaksReady = std::function<void(const WaveformPeaks::Data&)>;

  // The whole-file loop copy's fade at both ends.
  static inline double loopAutoFadeSeconds = 0.001;
  // After a swapped-out engine player's node paused: when the next one starts, and how long the
  // old chain stays attached.
  static inline double swapDrainSeconds = 0.05;
  static inline double retireDelaySeconds = 0.15;

  // nodeFactory: the engine players' node chains (default: chains on `engine`). The audition
  // drives the live effect chain's wet level and stops the streamed audition when it plays.
  PreviewPlayer(AudioEngine& engine, FXChain& fxChain, StreamingAudition& streaming,
                EngineAudioPlayer::NodeFactory nodeFactory = {});
  // Without a live effect chain or a streamed audition (tests, probes).
  explicit PreviewPlayer(AudioEngine& engine, EngineAudioPlayer::NodeFactory nodeFactory = {});
  ~PreviewPlayer();
  PreviewPlayer(const PreviewPlayer&) = delete;
  PreviewPlayer& operator=(const PreviewPlayer&) = delete;

  // --- record ---------------------------------------------------------------------------------
  std::unique_ptr<EngineAudioPlayer> player;
  LoopMode loopMode;
  double fullDuration = 0;
  std::optional<PendingRegion> pendingLoopRegion;
  double fadeInSeconds = 0, fadeOutSeconds = 0;
  double fadeInShape = -0.35, fadeOutShape = -0.35;
  double pitchCents = 0;
  double gainDb = 0;
  EQSettings eq = EQSettings::flat();
  std::optional<std::vector<CurvePoint>> fadeCurvePoints;
  FXMode fxMode = FXMode::off;
  float baseVolume = 1.0f;
  // The new engine player (owned by `player`) that starts once the old one has ramped out.
  EngineAudioPlayer* pendingSwapStart = nullptr;
  std::optional<std::string> currentURL;
  std::optional<std::string> remoteSourcePath;
  std::optional<std::string> sourceURL;
  bool reverseActive = false;
  double lastLoopCrossfadeSeconds = 0;

  // --- transport ------------------------------------------------------------------------------
  // opened: the file at url, already opened off the main thread; played when the sound plays
  // from the file itself.
  std::optional<LoadResult> load(const std::string& url, bool autoPlay, PeaksReady peaksReady = nullptr,
                                 std::unique_ptr<AudioFileReader> opened = nullptr);
  void seek(double seconds);
  void pause();
  void resume();
  void unload();
  double currentPosition() const;
  double fullFileDuration() const { return fullDuration; }
  double sourceDuration() const;
  bool isPlaying() const;
  void relocateSource(const std::string& from, const std::string& to);
  void setVolume(float volume);
  bool setOutputDevice(const std::optional<std::string>& uid);
  // The same with the device already looked up (none: the default output).
  bool setOutputDeviceId(std::optional<uint32_t> id);
  // One tick of the position timer without the page event: arm check, graph-change resume,
  // volume and effect envelopes.
  void tick();
  // True while a loop render runs in the background for a mode change.
  bool renderPending() const { return pendingRender_.has_value(); }

  // --- loops ----------------------------------------------------------------------------------
  // What the page asks of the loop; an empty request turns the loop off.
  struct LoopRequest {
    bool enabled = false;
    std::optional<double> regionStart = std::nullopt, regionEnd = std::nullopt;
    // A region still ahead of the playhead waits for it instead of jumping there.
    bool allowArm = false;
    bool reverse = false;
    std::optional<double> crossfadeOverride = std::nullopt;
    bool mirror = false;
    // The region plays from a rendered loop file with its seam crossfaded.
    bool seamRendered = false;
    bool fromEndLead = false;
    std::optional<int> cycles = std::nullopt;
  };
  void setLoop(const LoopRequest& request);
  void checkPendingLoopArm(std::optional<double> position = std::nullopt);
  void refreshSeamlessRender();
  std::optional<LoadResult> setReversed(bool reversed, bool autoPlay, const std::optional<std::string>& prerendered);
  void updateSelectionRegion(std::optional<double> start, std::optional<double> end);
  void updateTrimRegion(std::optional<double> start, std::optional<double> end);

  // --- sound ----------------------------------------------------------------------------------
  void setPitch(double cents);
  void setGain(double db);
  void setEQ(const EQSettings& settings);
  void setFade(double inSeconds, double outSeconds, double inShape, double outShape);
  void setFadeCurve(const std::optional<std::vector<double>>& flatPoints);
  void setFXMode(FXMode mode);
  void setFXLevel(double level);
  void setFXCurve(const std::optional<std::vector<double>>& flatPoints);
  void applyFadeEnvelope();
  void applyFXEnvelope();
  double wetTarget() const;
  FXSnapshot fxSnapshot() const { return {fxMode, fxLevel_, fxCurvePoints_}; }
  static double evaluateCurve(const std::vector<CurvePoint>& points, double t);

  // --- playback files (any thread) ------------------------------------------------------------
  static std::string preparedFileKey(const std::string& url, const LoopMode& mode);
  static std::string playbackFile(const LoopMode& mode, const std::string& url);
  static std::string wholeFileFallback(const std::string& url);

 private:
  std::unique_ptr<EngineAudioPlayer> makePlayer(const LoopMode& mode, const std::string& url,
                                                std::unique_ptr<AudioFileReader> opened = nullptr);
  void prewarmPlaybackFile(const LoopMode& mode);
  // Runs `then` on the main queue once the mode's playback file is prepared (at once when it is).
  void withPlaybackFile(const LoopMode& mode, std::function<void()> then);
  void transition(const LoopMode& mode, double position, bool forcePlay, bool seekInitiated = false);
  void transitionNow(const LoopMode& mode, double position, bool forcePlay, bool useGivenPosition);
  void setLoopMode(const LoopMode& mode);
  void applyStopPosition(EngineAudioPlayer* target);
  double loopCrossfadeSeconds(double start, double end);
  void setUpRegionInPlace(double start, double end, bool mirror);
  void restorePosition(double seconds, bool keepPlaying);
  void assertMainThread() const;

  AudioEngine& engine_;
  FXChain* fxChain_ = nullptr;
  StreamingAudition* streaming_ = nullptr;
  EngineAudioPlayer::NodeFactory nodeFactory_;
  // Loop state only this class reads: the armed seamless mode, the prepared playback files by
  // key, and what the next loop file is made with.
  std::optional<LoopMode> pendingSeamlessMode_;
  double seamlessEffectiveStart_ = 0;
  std::map<std::string, std::string> preparedFiles_;
  std::optional<int> loopCycles_;
  std::optional<double> crossfadeOverrideSeconds_;
  double loopMatchAutoFadeSeconds_ = 0.001;
  double reverseSeamSeconds_ = 0;
  bool loopMirror_ = false;
  int reverseRenderToken_ = 0;
  int seamRenderToken_ = 0;
  // The regions the envelopes and the stop position follow, and the wet envelope's settings.
  std::optional<double> selectionStart_, selectionEnd_;
  std::optional<double> trimStart_, trimEnd_;
  double fxLevel_ = 0;
  std::optional<std::vector<CurvePoint>> fxCurvePoints_;
  // A mode change waiting for its render: the target and its generation.
  struct PendingRender {
    LoopMode mode;
    int token;
  };
  std::optional<PendingRender> pendingRender_;
  // Engine players ramping out after a swap or unload; each leaves once its ramp has ended.
  std::vector<std::shared_ptr<EngineAudioPlayer>> retiring_;
  void retire(std::unique_ptr<EngineAudioPlayer> old, std::function<void()> rampDone);
  int renderToken_ = 0;
  std::shared_ptr<PreviewPlayer*> alive_;
};
