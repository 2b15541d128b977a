// The loop effect steady-state sub-test of the effect null test: loops exported through a delay
// or a reverb sound like the middle of endless playback (the ringing wrapped into their start,
// no jump at the joint, repeated cycles that are copies of one, the effect run over one cycle),
// with the earlier fixed warm-up rendered beside them as a control.
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include "bridge/NativeBridge.h"
#include "export/SelectionRenderPipeline.h"
#include "platform/files/FileIO.h"
#include "platform/media/AudioFileWriter.h"
#include "probes/support/ProbeSupport.h"
#include "probes/support/ProjectCopyProbe.h"
#include "render/ExportVerifier.h"
#include "render/SeamlessLoopExporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

namespace FXNullTest {
namespace {

constexpr double kSteadyRate = 48000;
constexpr int64_t kCycleFrames = 96000;  // the 0.5 ... 2.5 s selection
constexpr double kNormalizeTarget = 0.8912509;

// RMS of the first `ms` milliseconds (counted at 48 kHz) over every channel.
double headRms(const ProjectCopyProbe::Audio& audio, double ms) {
  const int64_t n = int64_t(ms * 48000 / 1000);
  const int64_t m = std::min(audio.frames(), n);
  double sum = 0;
  for (const auto& channel : audio.channels)
    for (int64_t i = 0; i < m; ++i) {
      float square = channel[size_t(i)] * channel[size_t(i)];
      sum += double(square);
    }
  return std::sqrt(sum / double(std::max<int64_t>(int64_t(audio.channels.size()) * m, 1)));
}

double seamRatio(const std::string& url, int64_t cycles) {
  auto scan = ExportVerifier::scan(url, cycles, true);
  return scan ? scan->seamRatio : -1.0;
}

// Six seconds of silence with a 0.4 s burst of 220 Hz at 2.0 s, the right channel at 0.8 of the left.
void writeSource(const std::string& path) {
  FileIO::removeFile(path).ignore("the writer below replaces an old file");
  AudioWriterSettings settings;
  settings.sampleRate = kSteadyRate;
  settings.channelCount = 2;
  auto writer = AudioFileWriter::create(path, settings);
  const uint32_t frames = 288000;
  PcmBuffer buffer(AudioFormat::standard(kSteadyRate, 2), frames);
  buffer.setFrameLength(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / kSteadyRate;
    float left = 0;
    if (t >= 2.0 && t < 2.4) left = float(std::sin(t * 1382.300767579509)) * 0.5f;
    buffer.channel(0)[i] = left;
    buffer.channel(1)[i] = 0.8f * left;
  }
  writer->write(buffer);
  writer->close();
}

void remove(const std::string& url) { FileIO::removeFile(url).ignore("clean-up of a rendered file"); }

struct Rendered {
  std::string url;
  std::optional<FXSteadyState::Outcome> outcome;
};

struct Suite {
  bool overall = true;

  void report(const std::string& name, bool pass, const std::string& detail) {
    std::printf("loop FX steady state: %s: %s  %s\n", name.c_str(), detail.c_str(), passText(pass));
    std::fflush(stdout);
    overall = overall && pass;
  }

  static std::optional<Rendered> render(const SelectionExportJob& job, bool legacy) {
    SelectionRenderPipeline::legacyFXLoop = legacy;
    struct Reset {
      ~Reset() { SelectionRenderPipeline::legacyFXLoop = false; }
    } reset;
    auto copy = job;
    if (legacy) copy.skipVerify = true;
    try {
      auto url = renderSelectionExport(copy);
      return Rendered{url, SelectionRenderPipeline::lastFXLoopOutcome()};
    } catch (const std::exception& error) {
      std::printf("loop FX steady state:   vienti hylkaytyi: %s\n", error.what());
      return std::nullopt;
    }
  }
};

int outcomeInt(const std::optional<FXSteadyState::Outcome>& outcome, int FXSteadyState::Outcome::*field) {
  return outcome ? (*outcome).*field : -1;
}

// What the cases share: the effects, the base job and the verdicts so far.
struct Run {
  std::string delayIdentifier;
  std::optional<std::string> reverbIdentifier;
  std::string* tone;
  SelectionExportJob base;
  Suite suite;
  // The one-cycle Zozi Vudiz loop of (c), which (d) compares its twenty cycles with.
  SelectionExportJob zozi;
  std::optional<Rendered> oneCycle;
  ProjectCopyProbe::Audio oneCycleAudio;

  std::optional<std::string> delayState(float feedback) const {
    return stateWith(delayIdentifier, {{0, 100.0f}, {1, 0.25f}, {2, feedback}, {3, 22050.0f}});
  }
  std::optional<std::string> reverbState(std::optional<float> modulationDepth) const {
    if (!reverbIdentifier) return std::nullopt;
    std::vector<std::pair<uint64_t, float>> parameters;
    if (modulationDepth) parameters.push_back({13, *modulationDepth});
    return stateWith(*reverbIdentifier, parameters);
  }
};

// Each case reports its lines; false stops the run as failed (an export that would not render).

// (a) plain loop with the effect's tail wrapped into its start; (b) the earlier method appends
// the tail or starts cold.
bool plainLoop(Run& run) {
  auto plain = run.base;
  plain.fxTail = true;
  plain.loopContext = true;
  auto a = Suite::render(plain, false);
  if (!a) return false;
  {
    const auto audio = ProjectCopyProbe::read(a->url);
    const int64_t frames = audio.frames();
    const double head = headRms(audio, 10), ratio = seamRatio(a->url, 1);
    const auto& o = a->outcome;
    const bool pass = frames == kCycleFrames && head > 0.01 && ratio < 3 && o && o->converged && o->warmCycles >= 8 &&
                      o->warmCycles < 25;
    run.suite.report(
        "(a) plain loop x1 + fxTail", pass,
        ProbeSupport::format(
            "frames %lld (odotus %lld, ei hantaa)  alku 10 ms RMS %.4f (vaite > 0,01)  kierron raja %.2f x "
            "p99.9 (vaite < 3)  lammitys %d kierrosta, jaannos %.0f dB, %d passia",
            (long long)frames, (long long)kCycleFrames, head, ratio, outcomeInt(o, &FXSteadyState::Outcome::warmCycles),
            o ? o->residualDb : 0.0, outcomeInt(o, &FXSteadyState::Outcome::passes)));
  }
  if (auto b = Suite::render(plain, true)) {
    const auto audio = ProjectCopyProbe::read(b->url);
    const int64_t frames = audio.frames();
    const double head = headRms(audio, 10);
    const bool pass = audio.channels.empty() || frames != kCycleFrames || head < 1e-4;
    run.suite.report("(b) A/B legacy plain loop x1", pass,
                     ProbeSupport::format("frames %lld (vanha liittaa hannan), alku 10 ms RMS %.5f (kylma = 0)",
                                          (long long)frames, head));
    remove(b->url);
  }
  remove(a->url);
  return true;
}

// (c) Zozi Vudiz, one cycle, against the earlier method's joint.
bool zoziOneCycle(Run& run) {
  run.zozi = run.base;
  run.zozi.loopFade = 0.1;
  run.oneCycle = Suite::render(run.zozi, false);
  if (!run.oneCycle) return false;
  run.oneCycleAudio = ProjectCopyProbe::read(run.oneCycle->url);
  const int64_t frames = run.oneCycleAudio.frames();
  const double ratio = seamRatio(run.oneCycle->url, 1);
  double legacyRatio = -1.0;
  if (auto legacy = Suite::render(run.zozi, true)) {
    legacyRatio = seamRatio(legacy->url, 1);
    remove(legacy->url);
  }
  const bool pass = !run.oneCycleAudio.channels.empty() && ratio < 3 && frames == kCycleFrames && legacyRatio > 6;
  run.suite.report("(c) Zozi Vudiz x1", pass,
                   ProbeSupport::format(
                       "frames %lld  kierron raja %.2f x p99.9 (vaite < 3), legacy (8 s lammitys) %.1f x (vaite > 6 "
                       "= testi erottelee vanhan)",
                       (long long)frames, ratio, legacyRatio));
  return true;
}

// (d) twenty cycles are the one cycle repeated, with the effect run over one cycle.
bool twentyCycles(Run& run) {
  const auto& c = run.oneCycle;
  const auto& cAudio = run.oneCycleAudio;
  auto twenty = run.zozi;
  twenty.cycles = 20;
  auto d = Suite::render(twenty, false);
  if (!d) {
    remove(c->url);
    return false;
  }
  const auto audio = ProjectCopyProbe::read(d->url);
  const int64_t frames = audio.frames();
  bool same = frames == 20 * kCycleFrames && audio.channels.size() == cAudio.channels.size();
  for (size_t ch = 0; same && ch < audio.channels.size(); ++ch) {
    const auto& one = cAudio.channels[ch];
    if (int64_t(one.size()) < kCycleFrames) same = false;
    for (int64_t j = 0; same && j < frames; ++j)
      same = std::memcmp(&audio.channels[ch][size_t(j)], &one[size_t(j % kCycleFrames)], sizeof(float)) == 0;
  }
  const bool sameWork = (d->outcome && c->outcome && d->outcome->renderedFrames == c->outcome->renderedFrames) ||
                        (!d->outcome && !c->outcome);
  const auto rendered = [](const std::optional<FXSteadyState::Outcome>& o) {
    return o ? std::to_string(o->renderedFrames) : std::string("-1");
  };
  run.suite.report("(d) x" + std::to_string(20) + " == " + std::to_string(20) + " x x1", same && sameWork,
                   "frames " + std::to_string(frames) + " (odotus " + std::to_string(20 * kCycleFrames) +
                       "), naytetarkasti sama " + boolText(same) + ", FX ajettu " + rendered(d->outcome) + " vs x1 " +
                       rendered(c->outcome) + " kehysta");
  remove(d->url);
  remove(c->url);
  return true;
}

// (e) mirror and reverse loops.
bool mirrorAndReverse(Run& run) {
  struct LoopCase {
    const char* label;
    bool mirror;
    bool reverse;
    int cycles;
    int64_t expected;
  };
  for (const auto& e :
       {LoopCase{"Mirror x3", true, false, 3, 288000}, LoopCase{"Reverse x2", false, true, 2, 384000}}) {
    auto job = run.zozi;
    job.mirror = e.mirror;
    job.reverse = e.reverse;
    job.cycles = e.cycles;
    auto r = Suite::render(job, false);
    if (!r) return false;
    const int64_t frames = ProjectCopyProbe::read(r->url).frames();
    const double ratio = seamRatio(r->url, e.cycles);
    const bool pass = frames == e.expected && ratio < 3 && r->outcome && r->outcome->converged;
    run.suite.report(
        std::string("(e) ") + e.label, pass,
        ProbeSupport::format("frames %lld (odotus %lld)  sauma %.2f x p99.9 (vaite < 3)  lammitys %d kierrosta",
                             (long long)frames, (long long)e.expected, ratio,
                             outcomeInt(r->outcome, &FXSteadyState::Outcome::warmCycles)));
    remove(r->url);
  }
  return true;
}

// (f) a clip keeps its tail and takes no steady-state path.
bool clipKeepsTail(Run& run) {
  auto clip = run.base;
  clip.fxTail = true;
  auto f = Suite::render(clip, false);
  if (!f) return false;
  const int64_t frames = ProjectCopyProbe::read(f->url).frames();
  const bool pass = frames > kCycleFrames && !f->outcome;
  run.suite.report("(f) clip (not a loop) keeps its tail", pass,
                   "frames " + std::to_string(frames) + " (> " + std::to_string(kCycleFrames) +
                       "), tasapainopolkua ei kaytetty " + boolText(!f->outcome));
  remove(f->url);
  return true;
}

// (g) a self-modulating reverb never settles: the bake must notice and stop; without its
// modulation it must converge and pass the verification.
bool selfModulatingReverb(Run& run) {
  const auto ownState = run.reverbState(std::nullopt);
  const auto stillState = run.reverbState(0.0f);
  if (!run.reverbIdentifier || !ownState || !stillState) {
    std::printf("loop FX steady state: (g) SKIP (ei AUMatrixReverbia)\n");
    return true;
  }
  auto reverb = run.base;
  reverb.loopFade = 0.1;
  reverb.skipVerify = true;
  reverb.fxSlots = {{*run.reverbIdentifier, ownState, false, nullptr}};
  double legacyRatio = -1.0;
  if (auto legacy = Suite::render(reverb, true)) {
    legacyRatio = seamRatio(legacy->url, 1);
    remove(legacy->url);
  }
  auto g = Suite::render(reverb, false);
  if (!g) return false;
  const int64_t frames = ProjectCopyProbe::read(g->url).frames();
  const double ratio = seamRatio(g->url, 1);
  const auto& o = g->outcome;
  const bool pass = frames == kCycleFrames && o && !o->converged && o->stagnated && o->passes < 11 &&
                    (legacyRatio < 0 || ratio <= legacyRatio + 0.5);
  run.suite.report(
      "(g) AUMatrixReverb default (own LFO)", pass,
      ProbeSupport::format("(vanha polku sauma %.1f x)  frames %lld  jaannos %.1f dB (ei konvergoidu), pysahtynyt %s, "
                           "%d passia, valittu kierros %d/%d, sauma %.1f x",
                           legacyRatio, (long long)frames, o ? o->residualDb : 0.0, boolText(o && o->stagnated),
                           outcomeInt(o, &FXSteadyState::Outcome::passes),
                           outcomeInt(o, &FXSteadyState::Outcome::chosenCycle),
                           outcomeInt(o, &FXSteadyState::Outcome::warmCycles), seamRatio(g->url, 1)));
  remove(g->url);

  auto still = reverb;
  still.cycles = 3;
  still.skipVerify = false;
  still.fxSlots[0].stateBase64 = stillState;
  auto s = Suite::render(still, false);
  if (!s) return false;
  const double stillRatio = seamRatio(s->url, 3);
  const auto& so = s->outcome;
  run.suite.report(
      "(g) AUMatrixReverb ModulationDepth 0", so && stillRatio < 3 && so->converged,
      ProbeSupport::format("konvergoitui %s (jaannos %.0f dB), sauma %.2f x p99.9, ExportVerifier hyvaksyi",
                           boolText(so && so->converged), so ? so->residualDb : 0.0, stillRatio));
  remove(s->url);
  return true;
}

// (i) exports the earlier method delivered with an acceptable joint stay accepted.
bool oldAcceptedExports(Run& run) {
  if (!run.reverbIdentifier) return true;
  std::string& tone = *run.tone;
  tone = writeSineWave(temporaryFile("tambrelix-fxss-tone.wav"), kSteadyRate, 1500, 5, 0.5f, 2);
  struct Selection {
    double start, end;
    int cycles;
  };
  bool accepted = true;
  std::string detail;
  for (const auto& sel : {Selection{0.5, 4.0, 1}, Selection{0.5, 4.0, 3}, Selection{0.5, 1.5, 1},
                          Selection{0.5, 2.5, 1}, Selection{0.3, 3.1, 1}}) {
    auto job = run.base;
    job.sourceURL = tone;
    job.startSeconds = sel.start;
    job.endSeconds = sel.end;
    job.loopFade = 0.2;
    job.cycles = sel.cycles;
    job.fxSlots = {{*run.reverbIdentifier, std::nullopt, false, nullptr}};
    double legacyRatio = -1.0;
    {
      SelectionRenderPipeline::legacyFXLoop = true;
      auto legacyJob = job;
      legacyJob.skipVerify = true;
      try {
        const auto url = renderSelectionExport(legacyJob);
        legacyRatio = seamRatio(url, sel.cycles);
        remove(url);
      } catch (const std::exception&) {
      }
      SelectionRenderPipeline::legacyFXLoop = false;
    }
    double newRatio = -1.0;
    const char* verdictText = "HYLATTY";
    bool pass = false;
    if (auto r = Suite::render(job, false)) {
      newRatio = seamRatio(r->url, sel.cycles);
      remove(r->url);
      verdictText = "hyvaksytty";
      pass = newRatio <= 6.0 && !(legacyRatio >= 0 && legacyRatio <= 6.0 && newRatio > legacyRatio + 0.5);
    }
    accepted = accepted && pass;
    detail += ProbeSupport::format(" [%.1f-%.1f x%d: vanha %.1f x, uusi %s %.1f x]", sel.start, sel.end, sel.cycles,
                                   legacyRatio, verdictText, newRatio);
  }
  run.suite.report("(i) pure tone + default AUMatrixReverb, old-accepted exports stay accepted", accepted, detail);
  remove(tone);
  tone.clear();
  return true;
}

// (h) a seam crossfade through its own effect with track fades.
bool seamEffectWithFades(Run& run) {
  SeamlessLoopExporter::overrideSeamSlots =
      std::vector<FXOfflineRenderer::Slot>{{run.delayIdentifier, run.delayState(40), false, nullptr}};
  auto faded = run.base;
  faded.loopFade = 0.2;
  faded.fadeIn = 0.05;
  faded.fadeOut = 0.05;
  faded.fxTail = true;
  faded.cycles = 2;
  auto h = Suite::render(faded, false);
  if (!h) return false;
  const int64_t frames = ProjectCopyProbe::read(h->url).frames();
  const double ratio = seamRatio(h->url, 2);
  const auto& o = h->outcome;
  run.suite.report("(h) Seam FX + track fades", frames == 2 * kCycleFrames && ratio < 3 && o && o->converged,
                   ProbeSupport::format("frames %lld  sauma %.2f x p99.9  lammitys %d kierrosta", (long long)frames,
                                        ratio, outcomeInt(o, &FXSteadyState::Outcome::warmCycles)));
  remove(h->url);
  return true;
}

// (h) the same seam with a composition fade and normalization.
bool compositionFadeAndNormalize(Run& run) {
  NativeBridge::normalizeExportsEnabled = true;
  auto normalized = run.base;
  normalized.loopFade = 0.2;
  normalized.fxTail = true;
  normalized.cycles = 2;
  normalized.compositionFadeIn = 0.5;
  auto h = Suite::render(normalized, false);
  if (!h) return false;
  const auto audio = ProjectCopyProbe::read(h->url);
  float peak = 0;
  for (const auto& channel : audio.channels)
    for (float v : channel) peak = std::max(peak, std::fabs(v));
  const int64_t frames = audio.frames();
  const double head = headRms(audio, 10);
  const bool pass = frames == 2 * kCycleFrames && std::fabs(double(peak) - kNormalizeTarget) < 0.01 && head < 0.01;
  run.suite.report(
      "(h) + composition fade + Normalize", pass,
      ProbeSupport::format("frames %lld  huippu %.3f (odotus %.3f = -1 dBFS)  alku 10 ms RMS %.4f (oma fade in)",
                           (long long)frames, double(peak), kNormalizeTarget, head));
  remove(h->url);
  return true;
}

}  // namespace

bool runLoopFXSteadyStateTest(const std::string& delayIdentifier, const std::optional<std::string>& reverbIdentifier) {
  std::string source, tone;
  // The switches go back to their defaults and the fixtures away on every return.
  struct Cleanup {
    std::string* source;
    std::string* tone;
    ~Cleanup() {
      if (!source->empty()) FileIO::removeFile(*source).ignore("clean-up of the probe's temporary files");
      if (!tone->empty()) FileIO::removeFile(*tone).ignore("clean-up of the probe's temporary files");
      SelectionRenderPipeline::legacyFXLoop = false;
      SeamlessLoopExporter::overrideSeamSlots.reset();
      NativeBridge::normalizeExportsEnabled = false;
    }
  } cleanup{&source, &tone};

  Run run{delayIdentifier, reverbIdentifier, &tone, {}, {}, {}, std::nullopt, {}};
  try {
    source = temporaryFile("tambrelix-fxss-src.wav");
    writeSource(source);
    const auto mainState = run.delayState(90);
    if (!mainState) {
      std::printf("loop FX steady state: FAIL (delay state)\n");
      return false;
    }
    run.base.sourceURL = source;
    run.base.startSeconds = 0.5;
    run.base.endSeconds = 2.5;
    run.base.fxSnapshot = {PreviewPlayer::FXMode::insert, 1.0, std::nullopt};
    run.base.fxSlots = {{delayIdentifier, mainState, false, nullptr}};
    run.base.naming = "suffix";
    run.base.bitDepth = "float32";

    // In this order: (d) repeats the loop (c) rendered, and the last two set the seam effect
    // and normalization that stay on to the end.
    bool (*const cases[])(Run&) = {plainLoop,          zoziOneCycle,        twentyCycles,
                                   mirrorAndReverse,   clipKeepsTail,       selfModulatingReverb,
                                   oldAcceptedExports, seamEffectWithFades, compositionFadeAndNormalize};
    for (auto runCase : cases)
      if (!runCase(run)) return false;
    return run.suite.overall;
  } catch (const std::exception& error) {
    std::printf("loop FX steady state: FAIL (%s)\n", error.what());
    return false;
  }
}

}  // namespace FXNullTest
