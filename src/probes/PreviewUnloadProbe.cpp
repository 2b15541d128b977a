#include "probes/PreviewUnloadProbe.h"

#include "audition/PreviewPlayer.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "probes/ProbeAudio.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"

#include <unistd.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace PreviewUnloadProbe {

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}

std::optional<std::string> realPathOf(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

void writeSine(const std::string& path, double seconds) {
  const uint32_t frames = uint32_t(seconds * 48000);
  std::string data;
  data.reserve(frames * 2);
  for (uint32_t i = 0; i < frames; ++i)
    put16(data, uint16_t(int16_t(std::sin((i * 2764.601535159018) / 48000) * 8191.75)));
  std::string file = "RIFF";
  put32(file, 36 + uint32_t(data.size()));
  file += "WAVEfmt ";
  put32(file, 16);
  put16(file, 1);
  put16(file, 1);
  put32(file, 48000);
  put32(file, 96000);
  put16(file, 2);
  put16(file, 16);
  file += "data";
  put32(file, uint32_t(data.size()));
  file += data;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), std::streamsize(file.size()));
  if (!out) throw std::runtime_error("could not write " + path);
}

bool isOpen(const std::string& path) {
  auto target = realPathOf(path);
  if (!target) return false;
  for (int fd = 0; fd < 4096; ++fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink(link, buffer, PATH_MAX);
    if (n <= 0) continue;
    if (std::string(buffer, size_t(n)) == *target) return true;
  }
  return false;
}

int run() {
  using ProbeSupport::line;
  std::string error;
  auto base = Folders::temporaryBase(&error);
  if (!base) {
    line("VIRHE: tilapäiskansio");
    return 1;
  }
  const std::string folder = Paths::join(*base, "tambrelix-unload-probe-" + Uuid::make().substr(0, 8));
  if (FileIO::createDirectories(folder, 0700)) {
    line("VIRHE: tilapäiskansio");
    return 1;
  }
  struct Cleanup {
    std::string folder;
    ~Cleanup() { FileIO::removeTree(folder).ignore("clean-up in a destructor"); }
  } cleanup{folder};
  const std::string longWav = Paths::join(folder, "long.wav");
  const std::string shortWav = Paths::join(folder, "short.wav");
  try {
    writeSine(longWav, 6.0);
    writeSine(shortWav, 0.8);
  } catch (const std::exception& e) {
    line(std::string("VIRHE: WAV-kirjoitus ") + e.what());
    return 1;
  }

  ProbeChecks checks(ProbeChecks::Shape::state);
  char text[256];

  // U-N1
  line("U-N1 soiva raita irrotetaan");
  auto first = std::make_unique<PreviewPlayer>(ProbeAudio::engine(), ProbeAudio::fxChain(), ProbeAudio::streaming());
  PreviewPlayer& p = *first;
  p.setVolume(0);
  if (!p.load(longWav, false)) {
    line("VIRHE: tiedosto ei aukea");
    return 1;
  }
  p.setFXMode(PreviewPlayer::FXMode::insert);
  p.setLoop({.enabled = true, .regionStart = 1.0, .regionEnd = 2.0});
  p.updateSelectionRegion(1.0, 2.0);
  p.resume();
  AuditionPump::pump(p, 0.5);
  std::snprintf(text, sizeof text, "%.2f s / %.2f s", p.currentPosition(), p.sourceDuration());
  checks.check(p.isPlaying() && p.sourceDuration() > 5 && p.currentPosition() > 0.1,
               "esiehto: soi, kesto > 5 s, sijainti liikkuu", text);
  const bool open = isOpen(longWav);
  line(std::string("  INFO  avoimen tiedoston kontrolli (/proc/self/fd): ") +
       (open ? "tiedosto on auki" : "ei tunnistettu -> vapautustarkistus ei voi ajaa"));
  p.unload();
  checks.check(!p.isPlaying(), "soitto pysähtyi heti (isPlaying false)");
  checks.check(p.sourceDuration() == 0 && p.fullFileDuration() == 0 && p.currentPosition() == 0,
               "kesto, koko tiedoston kesto ja sijainti 0",
               AuditionPump::shortest(p.sourceDuration()) + " " + AuditionPump::shortest(p.fullFileDuration()) + " " +
                   AuditionPump::shortest(p.currentPosition()));
  checks.check(!p.currentURL && !p.sourceURL && !p.reverseActive && !p.remoteSourcePath,
               "currentURL, sourceURL, reverse ja etälähde nollattu");
  checks.check(
      p.fxMode == PreviewPlayer::FXMode::off && p.fadeInSeconds == 0 && p.fadeOutSeconds == 0 && !p.fadeCurvePoints,
      "FX-tila ja fadet oletuksissa");
  AuditionPump::pump(p, 0.8);
  checks.check(!p.isPlaying() && p.currentPosition() == 0 && p.sourceDuration() == 0,
               "tikit irrotuksen jälkeen eivät herätä mitään henkiin");
  // The file was seen open before the unload, so its closing can be checked; when it was not
  // seen, the check cannot run and counts as failed rather than passed.
  if (open) {
    checks.check(!isOpen(longWav), "tiedosto vapautui (ei avoinna prosessissa) -> levyn voi irrottaa");
  } else {
    checks.check(false, "tiedosto vapautui (ei avoinna prosessissa) -> levyn voi irrottaa", "ei voitu tarkistaa");
  }

  // U-N2
  line("U-N2 irrotettuun soittimeen kohdistuvat käskyt (kuten ensikäynnistyksessä) eivät kaada");
  p.pause();
  p.resume();
  p.seek(2.0);
  p.updateSelectionRegion(1.0, 2.0);
  p.updateTrimRegion(1.0, 2.0);
  p.setLoop({});
  AuditionPump::pump(p, 0.2);
  checks.check(!p.isPlaying() && p.sourceDuration() == 0,
               "pause/resume/seek/valinta/loop ilman soitinta: ei soi, ei kestoa");
  p.unload();
  p.unload();
  checks.check(!p.isPlaying(), "kaksi irrotusta peräkkäin ok");

  // U-N3
  line("U-N3 irrotuksen jälkeen ladattu raita ei peri vanhaa looppia");
  {
    PreviewPlayer q = ProbeAudio::player();
    q.setVolume(0);
    if (!q.load(shortWav, false)) {
      line("VIRHE: short.wav ei aukea");
      checks.countFailure();
    } else {
      q.setLoop({.enabled = true, .regionStart = 0.2, .regionEnd = 0.5});
      q.resume();
      AuditionPump::pump(q, 0.3);
      q.unload();
      AuditionPump::pump(q, 0.5);
      bool loaded = q.load(shortWav, true).has_value();
      checks.check(loaded, "uusi lataus irrotuksen jälkeen onnistuu");
      AuditionPump::pump(q, 1.6);
      std::snprintf(text, sizeof text, "sijainti %.2f", q.currentPosition());
      checks.check(loaded && !q.isPlaying(), "soitto päättyi luonnollisesti (looppi ei periytynyt)", text);
      q.unload();
    }
  }

  // U-N4
  line("U-N4 myöhästynyt aaltomuoto ei herätä irrotettua raitaa");
  {
    PreviewPlayer r = ProbeAudio::player();
    r.setVolume(0);
    auto late = std::make_shared<int>(0);
    auto control = std::make_shared<int>(0);
    r.load(longWav, false, [late](const WaveformPeaks::Data&) { ++*late; });
    r.unload();
    AuditionPump::pump(r, 1.0);
    checks.check(*late == 0, "peaksReady ei kutsuttu irrotetun raidan jälkeen", "kutsuja " + std::to_string(*late));
    r.load(longWav, false, [control](const WaveformPeaks::Data&) { ++*control; });
    AuditionPump::pump(r, 1.0);
    checks.check(*control == 1, "kontrolli: ilman irrotusta peaksReady kutsutaan kerran",
                 "kutsuja " + std::to_string(*control));
    r.unload();
  }

  const int failures = checks.failed();
  line(failures == 0 ? "PASS" : "FAIL (" + std::to_string(failures) + ")");
  return failures == 0 ? 0 : 1;
}

}  // namespace PreviewUnloadProbe
