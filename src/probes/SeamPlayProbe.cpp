#include "probes/SeamPlayProbe.h"

#include "audio/AudioEngine.h"
#include "audio/EngineAudioPlayer.h"
#include "audio/EngineNodeControl.h"
#include "audio/LoopMatchFinder.h"
#include "audio/OutputMeter.h"
#include "audition/PreviewPlayer.h"
#include "export/SelectionRenderPipeline.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"
#include "probes/ProbeAudio.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/OutputWait.h"
#include "probes/support/ProbeSupport.h"
#include "probes/support/SignalMeasures.h"
#include "render/ExportVerifier.h"
#include "render/PitchRenderer.h"
#include "render/SeamlessLoopExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>

namespace SeamPlayProbe {

namespace {

using ProbeSupport::line;

using ProbeSupport::format;

int64_t samplesOf(double rate, double seconds) { return int64_t(rate * seconds); }

const char* usage =
    "kaytto: --loop-play-probe <wav> <start> <end> <fade> <mirror 0|1> <sekunnit> [pitchCents] "
    "[live|bake|export|app] [--cold] [--force] [--matched] [--pitch-to ct --at s] [--keep abs.wav] [--capture abs.wav] "
    "[--pitch-node-active] [--bitexact] [--tap-post]";

// The playback paths and flags the probe has; anything else is a usage error.
bool knownArguments(const std::vector<std::string>& arguments) {
  static const std::vector<std::string> modes = {"live", "bake", "export", "app"};
  static const std::vector<std::string> flags = {"--cold",     "--force",   "--matched", "--pitch-to",
                                                 "--at",       "--keep",    "--capture", "--pitch-node-active",
                                                 "--bitexact", "--tap-post"};
  if (arguments.size() > 7 && arguments[7].rfind("--", 0) != 0 &&
      std::find(modes.begin(), modes.end(), arguments[7]) == modes.end())
    return false;
  for (size_t i = 6; i < arguments.size(); ++i)
    if (arguments[i].rfind("--", 0) == 0 && std::find(flags.begin(), flags.end(), arguments[i]) == flags.end())
      return false;
  return true;
}

struct Options {
  std::string path;
  double start = 0, end = 0, fade = 0, seconds = 0;
  bool mirror = false;
  float pitch = 0;
  std::string mode;
  std::optional<double> pitchTo;
  double at = 0;
  std::optional<std::string> capturePath;
  std::optional<std::string> keepPath;
  bool matched = false, pitchNodeActive = false, bitexact = false, tapPost = false;
  bool cold = false, force = false;
};

// The tap's signal at the player's level while nothing is heard: the gain node after the tap
// point takes the level down instead of the player's own volume, which acts before the tap.
constexpr double mutedGainDb = -96;

int runAppPath(const Options& o);

// What the time-pitch node delays the signal by; nothing while it is bypassed.
double pitchLatency(EnginePlayerChain& chain) {
  return chain.timePitchNode()->bypass() ? 0 : chain.timePitchNode()->latencySeconds();
}

int finish(const Findings& findings) {
  if (findings.tooShort) {
    line("VIKA: kaappaus jai liian lyhyeksi mitattavaksi");
    return 1;
  }
  if (findings.silent) {
    line("VIKA: kaappaus oli hiljainen, mitattavaa ei ollut");
    return 1;
  }
  return 0;
}

}  // namespace

// --- capture ------------------------------------------------------------------------------------

double Capture::seconds() {
  std::lock_guard guard(lock);
  return rate > 0 ? double(samples.size()) / rate : 0;
}

void Capture::append(const PcmBuffer& buffer, const AudioTime& when) {
  const uint32_t n = buffer.frameLength();
  const uint32_t c = buffer.channelCount();
  if (c == 0) return;
  std::lock_guard guard(lock);
  rate = buffer.format().sampleRate;
  if (refs.size() < 200000) refs.push_back({int64_t(samples.size()), when});
  for (uint32_t i = 0; i < n; ++i) {
    float sum = 0;
    for (uint32_t j = 0; j < c; ++j) sum += buffer.channel(j)[i];
    samples.push_back(sum / float(c));
  }
}

// --- anchoring ----------------------------------------------------------------------------------

std::optional<int64_t> onsetAnchor(const std::vector<float>& samples) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i] != 0.0f) return std::max<int64_t>(int64_t(i) - 1, 0);
  return std::nullopt;
}

std::optional<int64_t> playerTimeAnchor(const Capture& capture, const PlayerNode& player) {
  if (capture.refs.empty()) return std::nullopt;
  const Capture::Ref& first = capture.refs.front();
  auto time = player.playerTime(first.when);
  if (!time) return std::nullopt;
  return first.index - time->sampleTime;
}

std::vector<Wrap> anchoredWraps(const std::vector<ChunkScheduler::WrapEntry>& log, double playerRate,
                                double captureRate, int64_t anchor, double latencySeconds) {
  std::vector<Wrap> wraps;
  if (playerRate <= 0 || captureRate <= 0 || log.empty()) return wraps;
  const double ratio = captureRate / playerRate;
  const int64_t latency = std::llround(latencySeconds * captureRate);
  for (const auto& entry : log) {
    wraps.push_back({anchor + std::llround(ratio * double(entry.timeline)) + latency,
                     std::llround(ratio * double(entry.seamFrames))});
  }
  return wraps;
}

// --- analysis -----------------------------------------------------------------------------------

namespace {

// The steps of one capture and what the findings are measured against.
struct Analysis {
  const std::vector<float>& x;
  const double R;
  const int64_t n;
  const std::vector<float> d;  // the sample steps
  float med = 0, p999 = 0;
  int64_t w = 0;  // the RMS window of the energy dips
  int64_t skip = 0, search = 0;
  std::vector<Wrap> valid;  // the anchored boundaries far enough from both ends, in order

  Analysis(const std::vector<float>& samples, double rate)
      : x(samples), R(rate), n(int64_t(samples.size())), d(SignalMeasures::steps(samples)) {}

  std::string J(float v) const { return format("%.5f (%.1f x med, %.2f x p99.9)", v, v / med, v / p999); }
  const char* verdict(float v, bool click) const {
    return v > 2 * p999      ? (click ? "YLITTAA MATERIAALIN ASKELEEN (napsahdus)" : "YLITTAA MATERIAALIN ASKELEEN")
           : v > 1.2f * p999 ? "raja-alue"
                             : "siisti";
  }
  float dip(int64_t at) const { return SignalMeasures::energyDip(x, R, at, w); }

  // The step scale, the signal's period and the RMS window; true when the capture is silent.
  bool scale(const std::string& note) {
    const auto spread = SignalMeasures::stepSpread(d);
    med = std::max(spread.median, 0.0000001f);
    p999 = std::max(spread.p999, med);
    line(format("askel: mediaani %.6f  p99.9 %.6f  naytteita %lld (%.1f s @ %.0f Hz)%s", med, p999, (long long)n,
                double(n) / R, R, note.c_str()));
    auto [period, pr] = SignalMeasures::autocorrelationPeriod(x, R);
    w = std::max(samplesOf(R, 0.005), samplesOf(R, 2 * period));
    line(format("perusjakso (autokorr.): %.2f ms (r=%.2f) -> RMS-ikkuna %.1f ms", period * 1000, pr,
                double(w) / R * 1000));
    return spread.largest == 0.0f;
  }

  void keepValid(const std::vector<Wrap>& wraps, bool pitchActive) {
    skip = samplesOf(R, 0.3);
    search = pitchActive ? samplesOf(R, 0.01) : samplesOf(R, 0.003);
    for (const auto& wrap : wraps)
      if (wrap.index - wrap.seam - search > skip && wrap.index + search < n) valid.push_back(wrap);
    std::sort(valid.begin(), valid.end(), [](const Wrap& a, const Wrap& b) { return a.index < b.index; });
  }

  // The jump and energy dip at every anchored boundary, against dips inside the cycles.
  void boundaries(Findings& findings) const {
    if (valid.empty()) {
      line("ankkuroidut kierron rajat: ei yhtaan (soitin ei kirjannut kierroksia tai aikajanaa ei saatu)");
      return;
    }
    const int s = int(double(search) / R * 1000);
    line("ankkuroidut kierron rajat (soittimen debugWrapLog + playerTime): " + std::to_string(valid.size()) +
         " kpl, ikkuna [-sauma-" + std::to_string(s) + " ms, +" + std::to_string(s) + " ms]");
    std::vector<float> jumps, energies;
    for (size_t k = 0; k < valid.size(); ++k) {
      const int64_t I = valid[k].index, S = valid[k].seam;
      auto [jump, at] = SignalMeasures::largestStep(x, I - S - search, std::min(I + search, n));
      float energy = dip(I - S / 2);
      jumps.push_back(jump);
      energies.push_back(energy);
      if (jump > 2 * p999) ++findings.clicksAtBoundaries;
      if (k < 6 || jump > 1.5f * p999)
        line(format("  kierros %d (t=%.4fs, sauma %.1f ms): hyppy %s @ %+.2f ms  energia %.0f%%", int(k + 1),
                    double(I) / R, double(S) / R * 1000, J(jump).c_str(), double(at - I) / R * 1000, energy * 100));
    }
    findings.boundaries = valid.size();
    std::vector<float> sortedJumps = jumps;
    std::sort(sortedJumps.begin(), sortedJumps.end());
    const float largest = sortedJumps.back();
    const float medianJump = sortedJumps[sortedJumps.size() / 2];
    const float deepest = *std::min_element(energies.begin(), energies.end());
    const std::vector<float> inside = dipsInside();
    line(format("  SUURIN saumahyppy: %s - %s", J(largest).c_str(), verdict(largest, true)));
    line(format("  saumahyppyjen mediaani: %s", J(medianJump).c_str()));
    std::string insideText = inside.empty()
                                 ? ""
                                 : format(" (sama mittari kierron sisalla: min %.0f%% med %.0f%% max %.0f%%)",
                                          inside.front() * 100, inside[inside.size() / 2] * 100, inside.back() * 100);
    line(format("  SYVIN energianotkahdus rajalla: %.0f%%%s", deepest * 100, insideText.c_str()));
  }

  // Energy dips at ten random points well inside cycles, sorted.
  std::vector<float> dipsInside() const {
    std::vector<float> inside;
    if (valid.size() < 2) return inside;
    std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 10; ++attempt) {
      size_t r = std::uniform_int_distribution<size_t>(0, valid.size() - 2)(random);
      int64_t a = valid[r].index + samplesOf(R, 0.06);
      int64_t b = valid[r + 1].index - samplesOf(R, 0.06);
      if (b - a > 0) inside.push_back(dip(a + std::uniform_int_distribution<int64_t>(0, b - a - 1)(random)));
    }
    std::sort(inside.begin(), inside.end());
    return inside;
  }

  // A jump that comes back once per loop length, anchored or not: the loop phase where most large
  // jumps fall.
  void periodicJump(double loopLen, Findings& findings) const {
    const int64_t cycles =
        !valid.empty() ? int64_t(valid.size()) : int64_t((double(n - skip) / R) / std::max(loopLen, 0.01));
    if (!(loopLen > 0.05)) return;
    const int bins = std::max(int(loopLen * 1000), 4);
    const int64_t refractory = samplesOf(R, 0.01);
    struct Candidate {
      int64_t idx;
      float jump;
    };
    std::vector<Candidate> candidates;
    for (int64_t i = skip; i <= n - 2 && candidates.size() < 4000; ++i) {
      float v = d[size_t(i - 1)];
      if (!(v > 1.5f * p999)) continue;
      if (!candidates.empty() && i - candidates.back().idx < refractory) {
        if (v > candidates.back().jump) candidates.back() = {i, v};
      } else {
        candidates.push_back({i, v});
      }
    }
    const double P = R * loopLen;
    auto binOf = [&](int64_t position) { return std::min(int(std::fmod(double(position), P) / P * bins), bins - 1); };
    std::vector<int> hist(size_t(bins), 0);
    for (const auto& c : candidates) ++hist[size_t(binOf(c.idx))];
    int bestBin = 0, best = -1;
    for (int j = 0; j < bins; ++j) {
      int sum = hist[size_t((j + bins - 1) % bins)] + hist[size_t(j)] + hist[size_t((j + 1) % bins)];
      if (sum > best) {
        best = sum;
        bestBin = j;
      }
    }
    if (best < 3 || 2 * int64_t(best) < cycles) {
      line(
          format("jaksollinen haku: ei kierron pituudella toistuvaa hyppya > 1.5 x p99.9 (ehdokkaita %d, paras "
                 "lokero %d/%lld kierrosta)",
                 int(candidates.size()), best, (long long)cycles));
      return;
    }
    findings.periodicJump = true;
    std::vector<Candidate> members;
    for (const auto& c : candidates) {
      int b = binOf(c.idx);
      int distance = std::abs(b - bestBin);
      if (std::min(distance, bins - distance) <= 1) members.push_back(c);
    }
    std::vector<float> memberJumps;
    for (const auto& m : members) memberJumps.push_back(m.jump);
    std::sort(memberJumps.begin(), memberJumps.end());
    std::string offset;
    if (!valid.empty()) {
      int64_t nearest = members.front().idx;
      for (const auto& m : members)
        if (std::llabs(m.idx - valid[0].index) < std::llabs(nearest - valid[0].index)) nearest = m.idx;
      double off = std::fmod(double(nearest - valid[0].index), P);
      if (off > P / 2) off -= P;
      if (off < -P / 2) off += P;
      offset = format(", %+.2f ms ankkuroidusta rajasta", off / R * 1000);
    }
    line(
        format("JAKSOLLINEN HYPPY: %d kpl / %lld kierrosta samassa vaiheessa (t mod %.3f s = %.4f s%s), "
               "tyypillinen %s, suurin %s",
               int(members.size()), (long long)cycles, loopLen, std::fmod(double(members.front().idx), P) / R,
               offset.c_str(), J(memberJumps[memberJumps.size() / 2]).c_str(), J(memberJumps.back()).c_str()));
  }

  // The largest jump after each swap or pitch gesture.
  void gestures(const std::vector<Mark>& marks) const {
    for (const auto& mark : marks) {
      if (mark.name.rfind("swap", 0) != 0 && mark.name.rfind("pitch", 0) != 0) continue;
      const int64_t I = mark.index;
      const int64_t from = I - samplesOf(R, 0.005), to = I + samplesOf(R, 0.2);
      if (!(from > w && to + w < n)) continue;
      auto [jump, at] = SignalMeasures::largestStep(x, from, to);
      float energy = dip(at);
      line(format("ELE %s (t=%.3fs): suurin hyppy %s @ %+.1f ms komennosta, energia siina %.0f%% - %s",
                  mark.name.c_str(), double(I) / R, J(jump).c_str(), double(at - I) / R * 1000, energy * 100,
                  verdict(jump, false)));
    }
  }

  // The twelve largest jumps at least 20 ms apart, how many sit at a boundary, and the count of
  // steps above 2 x p99.9.
  void largestJumps() const {
    std::vector<int64_t> order;
    for (int64_t j = skip; j <= n - 2; ++j) order.push_back(j);
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return d[size_t(a)] > d[size_t(b)]; });
    std::vector<int64_t> taken;
    const int64_t apart = samplesOf(R, 0.02);
    for (int64_t p : order) {
      if (taken.size() >= 12) break;
      bool far = std::all_of(taken.begin(), taken.end(), [&](int64_t t) { return std::llabs(t - p) > apart; });
      if (far) taken.push_back(p);
    }
    std::sort(taken.begin(), taken.end());
    line("12 suurinta hyppya (t / abs / x med / x p99.9 / etaisyys lahimpaan ankkuroituun rajaan):");
    int atBoundary = 0;
    for (int64_t p : taken) {
      std::string tail;
      if (!valid.empty()) {
        const Wrap* nearest = &valid[0];
        for (const auto& wrap : valid)
          if (std::llabs(wrap.index - p) < std::llabs(nearest->index - p)) nearest = &wrap;
        const bool near = p <= nearest->index + search && p >= nearest->index - nearest->seam - search;
        if (near) ++atBoundary;
        tail = format("  %+.1f ms%s", double(p - nearest->index) / R * 1000, near ? " <- rajalla" : "");
      }
      line(format("  %.4f  %.5f  %.1fx  %.2fx%s", double(p + 1) / R, d[size_t(p)], d[size_t(p)] / med,
                  d[size_t(p)] / p999, tail.c_str()));
    }
    if (!valid.empty()) line("  rajoilla " + std::to_string(atBoundary) + "/" + std::to_string(taken.size()));
    int64_t over = 0;
    for (int64_t j = skip; j <= n - 2; ++j)
      if (d[size_t(j)] > 2 * p999) ++over;
    line("naytteita > 2 x p99.9 (0.3 s jalkeen): " + std::to_string(over));
  }
};

}  // namespace

Findings analyze(const std::vector<float>& x, double R, double loopLen, const std::vector<Wrap>& wrapsIn,
                 const std::vector<Mark>& marks, bool pitchActive, double latencySeconds, bool latencyApplied) {
  Findings findings;
  const int64_t n = int64_t(x.size());
  if (n <= int64_t(R) + 8192) {
    line("liian vahan dataa (" + std::to_string(n) + ")");
    findings.tooShort = true;
    return findings;
  }
  Analysis analysis(x, R);
  std::string note =
      latencyApplied ? format("  ankkuriin lisatty pitch-noden latenssi %.1f ms", latencySeconds * 1000) : "";
  findings.silent = analysis.scale(note);
  analysis.keepValid(wrapsIn, pitchActive);
  analysis.boundaries(findings);
  analysis.periodicJump(loopLen, findings);
  analysis.gestures(marks);
  analysis.largestJumps();
  return findings;
}

// --- capture file and bit-exact comparison ------------------------------------------------------

void writeCapture(const std::vector<float>& samples, double rate, const std::string& path,
                  const std::string& sourcePath) {
  if (path.empty() || path[0] != '/' || path.back() == '/') return;
  if (FileIO::isDirectory(path)) {
    line("--capture: kansio, ei korvata");
    return;
  }
  auto target = Paths::realPath(path), source = Paths::realPath(sourcePath);
  if (target && source && *target == *source) {
    line("--capture: lahdetiedostoa ei korvata");
    return;
  }
  if (samples.empty() || samples.size() >= (uint64_t(1) << 32) || !(rate > 0)) return;
  if (!ProbeSupport::writeMonoFile(samples, rate, path)) {
    line("--capture: kirjoitus epaonnistui, " + path + " ennallaan");
    return;
  }
  line("nauhoite: " + path);
}

void compareBitExact(const std::vector<float>& samples, double rate, AudioFileReader& source, double start, double end,
                     const std::vector<Wrap>& wraps, int64_t rampStart) {
  const double fr = source.processingFormat().sampleRate;
  if (rate != fr) {
    line(format("--bitexact: naytetaajuus eroaa (tiedosto %.0f, tap %.0f) - ei vertailua", fr, rate));
    return;
  }
  if (wraps.empty()) {
    line("--bitexact: ei ankkuroitua kierrosta");
    return;
  }
  const int64_t s0 = int64_t(start * fr), s1 = int64_t(end * fr);
  const int64_t len = s1 - s0;
  if (len <= 0 || len >= (int64_t(1) << 32)) return;
  const int64_t anchor = wraps[0].index;
  PcmBuffer buffer(source.processingFormat(), uint32_t(len));
  source.setFramePosition(s0);
  try {
    source.read(buffer, uint32_t(len));
  } catch (const std::exception&) {
    return;
  }
  const uint32_t c = buffer.channelCount();
  std::vector<float> ref(buffer.frameLength(), 0.0f);
  for (uint32_t i = 0; i < c; ++i)
    for (size_t j = 0; j < ref.size(); ++j) ref[j] += buffer.channel(i)[j] / float(c);
  const int64_t w = samplesOf(rate, 0.003);
  const int64_t lo = anchor - w, hi = anchor + w;
  // Only a whole cycle before the closing pause ramp can match the source.
  if (lo < 1 || hi + int64_t(ref.size()) > std::min<int64_t>(int64_t(samples.size()), rampStart)) {
    line("--bitexact: nauhoite ei kata kokonaista kierrosta ankkurin jalkeen");
    return;
  }
  int64_t best = anchor;
  double bestCost = std::numeric_limits<double>::max();
  for (int64_t o = lo; o <= hi; ++o) {
    double cost = 0;
    for (size_t j = 0; j < ref.size(); j += 3) cost += std::fabs(samples[size_t(o) + j] - ref[j]);
    if (cost < bestCost) {
      bestCost = cost;
      best = o;
    }
  }
  struct Result {
    int64_t differing = 0;
    float mx = 0;
    int64_t mxAt = 0;
  };
  auto compare = [&](int64_t i) {
    Result r;
    for (size_t j = 0; j < ref.size(); ++j) {
      float diff = samples[size_t(i) + j] - ref[j];
      if (diff != 0 && !std::isnan(diff)) ++r.differing;
      if (std::fabs(diff) > r.mx) {
        r.mx = std::fabs(diff);
        r.mxAt = int64_t(j);
      }
    }
    return r;
  };
  Result a = compare(anchor), b = compare(best);
  line(format("--bitexact: ankkurissa (kierros %d naytetta): eroavia %lld, suurin ero %.3e @ %.1f ms -> %s",
              int(ref.size()), (long long)a.differing, a.mx, double(a.mxAt) / rate * 1000,
              a.differing == 0 ? "BITTITARKKA" : "EROAA"));
  line(
      format("  paras kohdistus +-3 ms: %+d naytetta (%+.2f ms) ankkurista: eroavia %lld, suurin ero %.3e (%.1f "
             "dBFS)",
             int(best - anchor), double(best - anchor) / rate * 1000, (long long)b.differing, b.mx,
             20 * std::log10(std::max(double(b.mx), 1e-12))));
}

// --- driver -------------------------------------------------------------------------------------

namespace {

// The arguments as options; 0, or 2 after the usage or parameter line.
int parseOptions(const std::vector<std::string>& arguments, Options& o) {
  if (arguments.size() < 6 || !knownArguments(arguments)) {
    line(usage);
    return 2;
  }
  o.path = std::filesystem::absolute(arguments[0]).string();
  auto start = AuditionPump::parseNumber(arguments[1]);
  auto end = AuditionPump::parseNumber(arguments[2]);
  auto fade = AuditionPump::parseNumber(arguments[3]);
  auto seconds = AuditionPump::parseNumber(arguments[5]);
  // A loop needs an end after its start; a playing time must be a real, bounded length.
  if (!start || !end || !fade || !seconds || *start < 0 || !(*end > *start) || *fade < 0 || !(*seconds > 0) ||
      *seconds > 3600) {
    line("virheelliset parametrit");
    return 2;
  }
  o.start = *start;
  o.end = *end;
  o.fade = *fade;
  o.seconds = *seconds;
  o.mirror = arguments[4] == "1";
  if (arguments.size() > 6)
    if (auto p = AuditionPump::parseNumber(arguments[6])) o.pitch = float(*p);
  if (arguments.size() > 7 && arguments[7].rfind("--", 0) != 0) o.mode = arguments[7];
  auto flag = [&](const std::string& name) -> std::optional<std::string> {
    auto it = std::find(arguments.begin(), arguments.end(), name);
    if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
    return *(it + 1);
  };
  auto has = [&](const std::string& name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
  };
  o.matched = has("--matched");
  if (auto v = flag("--pitch-to")) o.pitchTo = AuditionPump::parseNumber(*v);
  o.at = o.seconds * 0.5;
  if (auto v = flag("--at"))
    if (auto a = AuditionPump::parseNumber(*v)) o.at = *a;
  o.capturePath = flag("--capture");
  o.keepPath = flag("--keep");
  o.pitchNodeActive = has("--pitch-node-active");
  o.bitexact = has("--bitexact");
  o.tapPost = has("--tap-post");
  o.cold = has("--cold");
  o.force = has("--force");
  return 0;
}

// The player of a path and what it plays.
struct Path {
  std::unique_ptr<EngineAudioPlayer> player;
  std::string rendered;  // the file the player plays, when the path renders one
  double loopLen = 0;
};

// The source with the player's own seam.
void openLive(const Options& o, const EngineAudioPlayer::NodeFactory& factory, Path& path) {
  path.player = EngineAudioPlayer::open(o.path, std::nullopt, 0, factory);
  path.player->setLoopCrossfade(o.fade, o.mirror);
  path.player->setLoopRegion(o.start, o.end);
  path.loopLen = o.end - o.start;
  line(format("LIVE-polku: alkuperainen tiedosto, soittimen sauma %.0f ms", o.fade * 1000));
}

// The selection rendered as the drag-out export renders it, played whole.
void openExport(const Options& o, const EngineAudioPlayer::NodeFactory& factory, Path& path) {
  if (o.cold) line("--cold: klippipolku, vokooderi kylmana alueen alusta");
  if (o.force) line("--force: ExportVerifier ohitettu (kortin uusi veto)");
  SelectionExportJob job;
  job.sourceURL = o.path;
  job.startSeconds = o.start;
  job.endSeconds = o.end;
  job.loopFade = o.fade;
  job.mirror = o.mirror;
  job.pitchCents = o.pitch;
  job.naming = "suffix";
  job.bitDepth = "float32";
  job.skipVerify = o.force;
  job.loopContext = o.fade <= 0 && !o.mirror && !o.cold;
  const auto began = std::chrono::steady_clock::now();
  path.rendered = SelectionRenderPipeline::render(job, SelectionRenderPipeline::Context{});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  line(format("EXPORT (#33 jarjestys): renderSelectionExport %.0f ms -> %s", ms,
              Paths::lastComponent(path.rendered).c_str()));
  path.player = EngineAudioPlayer::open(path.rendered, std::nullopt, 0, factory);
  path.player->setLoopRegion(0, path.player->duration());
  path.loopLen = path.player->duration();
}

// The seamless loop file, with the pitch baked into it on the bake path.
void openRendered(const Options& o, const EngineAudioPlayer::NodeFactory& factory, bool bake, Path& path) {
  path.rendered = SeamlessLoopExporter::exportSeamlessLoop(o.path, o.start, o.end, o.fade, o.mirror, false);
  if (bake && o.pitch != 0) {
    try {
      path.rendered = PitchRenderer::render(path.rendered, o.pitch);
    } catch (const std::exception&) {
      // The unpitched loop plays instead.
    }
  }
  path.player = EngineAudioPlayer::open(path.rendered, std::nullopt, 0, factory);
  path.player->setLoopRegion(0, path.player->duration());
  path.loopLen = path.player->duration();
  if (bake)
    line(format("BAKE (vanha jarjestys): pitch %.0f leivottu VALMIIN loopin paalle, ei reaaliaika-pitchia", o.pitch));
  else
    line("renderoitu (pitchaamaton) looppitiedosto: " + Paths::lastComponent(path.rendered));
}

// The time-pitch node as the path wants it; true when it pitches live.
bool setUpPitch(const Options& o, EnginePlayerChain& chain, bool bake) {
  bool pitchLive = false;
  auto setPitchNode = [&](float value) {
    chain.setPitch(value);
    line(format("reaaliaikainen timePitch: %.0f senttia, bypass=%s, latenssi %.1f ms", value,
                chain.timePitchNode()->bypass() ? "kylla" : "ei", pitchLatency(chain) * 1000));
    pitchLive = true;
  };
  const bool pitchInFile = bake || o.mode == "export";
  if (pitchInFile && o.pitch != 0 && !o.pitchNodeActive) {
    line(format("pitch %.0f senttia on tiedostossa, timePitch ohitettu", o.pitch));
  } else if (o.pitch != 0 && !pitchInFile) {
    setPitchNode(o.pitch);
  } else if (o.pitchNodeActive) {
    setPitchNode(0);
  }
  return pitchLive;
}

// What a played loop left in the capture.
struct Played {
  std::vector<float> samples;
  double rate = 0;
  std::vector<Wrap> wraps;
  int64_t rampStart = std::numeric_limits<int64_t>::max();  // where the closing pause ramp begins
  double latency = 0;
};

// Plays the loop for the asked time through a tap and places its boundaries in the capture; none
// when playback would not start.
std::optional<Played> playAndCapture(const Options& o, EngineAudioPlayer& player, EnginePlayerChain& chain,
                                     double sourceRate, bool pitchLive, bool postPitch) {
  auto capture = std::make_shared<Capture>();
  capture->samples.reserve(size_t(samplesOf(sourceRate, o.seconds) + int64_t(sourceRate)));
  chain.installDebugTapTimed(
      postPitch, [capture](const PcmBuffer& buffer, const AudioTime& when) { capture->append(buffer, when); });
  if (o.tapPost && !pitchLive)
    line(format("tap pitch-noden jalkeen (--tap-post), bypass=%s, noden ilmoittama latenssi %.1f ms",
                chain.timePitchNode()->bypass() ? "kylla" : "ei", chain.timePitchNode()->latencySeconds() * 1000));
  chain.setGain(mutedGainDb);
  if (!player.play(player.pausedPositionSeconds())) {
    line("VIRHE: toisto ei kaynnistynyt");
    return std::nullopt;
  }
  OutputWait::wait(
      o.seconds, [&] { return capture->seconds(); }, [] { MainQueue::runFor(0.002); });
  Played played;
  played.latency = postPitch ? pitchLatency(chain) : 0;
  const auto log = player.debugWrapLog();
  std::optional<int64_t> anchor;
  {
    // While it still plays: the player's time exists only then.
    std::lock_guard guard(capture->lock);
    anchor = playerTimeAnchor(*capture, *chain.playerNode());
  }
  // The pause ramp starts after the last block rendered so far.
  if (anchor)
    if (auto last = chain.playerNode()->lastRenderTime())
      if (auto time = chain.playerNode()->playerTime(*last)) played.rampStart = *anchor + time->sampleTime;
  player.pause();
  MainQueue::runFor(0.3);
  {
    std::lock_guard guard(capture->lock);
    played.samples = capture->samples;
    played.rate = capture->rate;
  }
  if (anchor) played.wraps = anchoredWraps(log, player.sampleRate(), played.rate, *anchor, played.latency);
  return played;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
  Options o;
  if (int status = parseOptions(arguments, o)) return status;

  std::unique_ptr<AudioFileReader> source;
  try {
    source = AudioFileOpener::open(o.path);
  } catch (const std::exception&) {
    line("VIRHE: tiedosto ei auennut");
    return 1;
  }
  const double sourceRate = source->processingFormat().sampleRate;
  line(format("tiedosto: %.0f Hz, %d ch, %.3f s", sourceRate, int(source->processingFormat().channelCount),
              sourceRate > 0 ? double(source->length()) / sourceRate : 0.0));
  if (o.matched) {
    if (auto match = LoopMatchFinder::bestLoop(o.path, o.start, o.end)) {
      o.start = match->start;
      o.end = match->end;
      line(format("Zozi Vudiz: alue %.4f - %.4f s (%.3f s)", o.start, o.end, o.end - o.start));
    }
  }
  AudioEngine& engine = ProbeAudio::engine();
  EngineAudioPlayer::debugLogWraps = true;
  engine.debugKeepPitchNodeActive = o.pitchNodeActive;
  if (o.pitchNodeActive) line("timePitch pidetaan ketjussa myos pitch 0:lla (--pitch-node-active)");

  if (o.mode == "app") return runAppPath(o);
  const bool bake = o.mode == "bake";

  // The player of the chosen path, with the node control kept for its taps.
  EngineNodeControl* control = nullptr;
  EngineAudioPlayer::NodeFactory factory = [&](const AudioFormat& format) -> std::unique_ptr<PlayerNodeControl> {
    auto made = std::make_unique<EngineNodeControl>(engine, format);
    control = made.get();
    return made;
  };
  Path path;
  const bool live = o.mode == "live";
  try {
    if (live) {
      openLive(o, factory, path);
    } else if (o.mode == "export") {
      openExport(o, factory, path);
    } else {
      openRendered(o, factory, bake, path);
    }
  } catch (const std::exception& e) {
    line(std::string("VIRHE: ") + e.what());
    return 1;
  }
  if (!live) {
    if (auto scan = ExportVerifier::scan(path.rendered, 1, true)) {
      line(format("ExportVerifier.scan: saumasuhde %.2fx, kehyksia %lld, huippu %.4f", scan->seamRatio,
                  (long long)scan->frames, double(scan->peak)));
      if (o.keepPath) ProbeSupport::devKeepFile(*o.keepPath, path.rendered, false);
    }
  }
  EnginePlayerChain& chain = control->chain();
  const bool pitchLive = setUpPitch(o, chain, bake);
  const bool postPitch = pitchLive || o.tapPost;
  line(format("kierron kesto %.3f s", path.loopLen));

  const auto played = playAndCapture(o, *path.player, chain, sourceRate, pitchLive, postPitch);
  if (!played) return 1;
  if (o.capturePath) writeCapture(played->samples, played->rate, *o.capturePath, o.path);
  if (o.bitexact)
    compareBitExact(played->samples, played->rate, *source, o.start, o.end, played->wraps, played->rampStart);
  return finish(
      analyze(played->samples, played->rate, path.loopLen, played->wraps, {}, pitchLive, played->latency, postPitch));
}

namespace {

int runAppPath(const Options& o) {
  AudioEngine& engine = ProbeAudio::engine();
  engine.ensureEngineRunning();
  auto capture = std::make_shared<Capture>();
  capture->samples.reserve(size_t(int64_t(o.seconds + 2) * 48000));
  OutputMeter& meter = ProbeAudio::meter();
  meter.setCaptureSink([capture](const PcmBuffer& buffer, const AudioTime& when) { capture->append(buffer, when); });
  meter.ensureInstalled();
  AudioGraph& graph = engine.sharedEngine();
  const double mixerRate =
      graph.outputFormat(graph.mainMixerNode()).value_or(AudioFormat::standard(48000, 2)).sampleRate;

  PreviewPlayer preview(engine, ProbeAudio::fxChain(), ProbeAudio::streaming());
  if (!preview.load(o.path, false)) {
    line("VIRHE: PreviewPlayer ei avannut tiedostoa");
    meter.setCaptureSink(nullptr);
    return 1;
  }
  std::vector<Mark> marks;
  int unanchoredMarks = 0;
  // The master tap's times count its own buffers, not the output's samples, so a mark is the
  // number of samples captured when it was made.
  auto mark = [&](const std::string& name) {
    std::lock_guard guard(capture->lock);
    marks.push_back({name, int64_t(capture->samples.size())});
    ++unanchoredMarks;
  };
  preview.setVolume(0.05f);
  preview.setPitch(o.pitch);
  preview.seek(o.start);
  const double t0 = Clock::monotonicSeconds();
  preview.setLoop({.enabled = true,
                   .regionStart = o.start,
                   .regionEnd = o.end,
                   .crossfadeOverride = o.fade > 0 ? std::optional<double>(o.fade) : std::nullopt,
                   .mirror = o.mirror,
                   .seamRendered = o.fade > 0 || o.mirror});
  mark("play");
  const char* kind = o.mirror ? "Mirror" : o.fade > 0 ? "Zozi Vudiz" : "tavallinen loop";
  line(format("APP: %s, sauma %.0f ms, pitch %.0f ct, setLoop %.0f ms, mikseri %.0f Hz, soitin %.0f Hz", kind,
              preview.lastLoopCrossfadeSeconds * 1000, double(o.pitch), (Clock::monotonicSeconds() - t0) * 1000,
              mixerRate, preview.player ? preview.player->sampleRate() : 0.0));
  line(std::string("  esikuuntelu kaynnissa: ") + (preview.isPlaying() ? "kylla" : "EI"));

  const EngineAudioPlayer* stamp = preview.player.get();
  int swaps = 0;
  bool gestureDone = false;
  int tick = 0;
  OutputWait::wait(
      o.seconds, [&] { return capture->seconds(); },
      [&] {
        ++tick;
        MainQueue::runFor(0.002);
        if (tick % 16 == 0) {
          preview.tick();
          preview.checkPendingLoopArm(preview.currentPosition());
        }
        if (preview.player.get() != stamp) {
          stamp = preview.player.get();
          ++swaps;
          mark("swap:" + std::to_string(reinterpret_cast<uintptr_t>(stamp) % 10000));
        }
        if (o.pitchTo && !gestureDone && Clock::monotonicSeconds() - t0 >= o.at) {
          preview.setPitch(*o.pitchTo);
          mark(format("pitch->%.0f", *o.pitchTo));
          gestureDone = true;
        }
      });
  preview.pause();
  MainQueue::runFor(0.3);
  std::vector<float> samples;
  double rate = 0;
  {
    std::lock_guard guard(capture->lock);
    samples = capture->samples;
    rate = capture->rate;
  }
  meter.setCaptureSink(nullptr);
  // The master output is silent until the audition starts, so without a swap the playing
  // player's first frame is where the sound begins; after a swap its start is not known here.
  std::vector<Wrap> wraps;
  double latency = 0;
  if (preview.player)
    if (auto* control = dynamic_cast<EngineNodeControl*>(&preview.player->node()))
      latency = pitchLatency(control->chain());
  if (swaps == 0 && preview.player) {
    if (auto anchor = onsetAnchor(samples))
      wraps = anchoredWraps(preview.player->debugWrapLog(), preview.player->sampleRate(), rate, *anchor, latency);
  }
  line("  soitinvaihtoja (debugPlayerStamp): " + std::to_string(swaps) +
       ", merkkeja ilman renderTimea: " + std::to_string(unanchoredMarks));
  for (const auto& m : marks)
    if (m.name.rfind("swap", 0) == 0 || m.name.rfind("pitch", 0) == 0)
      line(format("  ele %s t=%.3f s", m.name.c_str(), rate > 0 ? double(m.index) / rate : 0.0));
  if (o.capturePath) writeCapture(samples, rate, *o.capturePath, o.path);
  const bool pitchActive = o.pitch != 0 || (o.pitchTo && *o.pitchTo != 0);
  return finish(analyze(samples, rate, o.end - o.start, wraps, marks, pitchActive, latency, true));
}

}  // namespace

}  // namespace SeamPlayProbe
