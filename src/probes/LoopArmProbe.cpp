#include "probes/LoopArmProbe.h"

#include "audition/PreviewPlayer.h"
#include "probes/ProbeAudio.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/ProbeChecks.h"
#include "probes/support/ProbeSupport.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <filesystem>

namespace LoopArmProbe {

double measureSeconds(double start, double end) { return std::max(3 * (end - start) + 1, 2.4); }

namespace {

struct PumpResult {
  double maxPos = -1, minPos = DBL_MAX, lastPos = 0;
  bool playing = false;
};

PumpResult measure(PreviewPlayer& player, double seconds) {
  PumpResult r;
  AuditionPump::pump(player, seconds, 1.0 / 30, [&] {
    double p = player.currentPosition();
    r.maxPos = std::max(r.maxPos, p);
    r.minPos = std::min(r.minPos, p);
  });
  r.lastPos = player.currentPosition();
  r.playing = player.isPlaying();
  return r;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
  using ProbeSupport::line;
  std::optional<double> start, end;
  if (arguments.size() >= 3) {
    start = AuditionPump::parseNumber(arguments[1]);
    end = AuditionPump::parseNumber(arguments[2]);
  }
  if (!start || !end || !(*end > *start + 0.2)) {
    line("kaytto: --loop-arm-probe <abs wav> <start> <end>");
    return 2;
  }
  const std::string path = std::filesystem::absolute(arguments[0]).string();
  const double s = *start, e = *end;
  const double H = measureSeconds(s, e);
  ProbeChecks checks(ProbeChecks::Shape::state);
  char detail[256];

  struct Variant {
    const char* title;
    bool reverse;
  } variants[] = {{"Reverse Loop (ping-pong)", true}, {"Zozi Vudiz (saumaton)", false}};
  enum Id { S1, S2, S3, S4, S6, S5, S7 };
  struct Scenario {
    Id id;
    const char* title;
  } scenarios[] = {
      {S1, "S1 Stop/haku loppurajan jalkeen -> Play valinnan alusta: looppi kierraa alueella"},
      {S2, "S2 engagoitunut looppi, pysaytys loppurajan jalkeen -> Play valinnan alusta"},
      {S3, "S3 perusreitti: Play valinnan alusta, looppi kierraa"},
      {S4, "S4 Play alueen edesta: looppi kytkeytyy saapuessa"},
      {S6, "S6 Play heti viritysken jalkeen (render kesken): looppi engagoituu"},
      {S5, "S5 haku alueen ohi ja takaisin alueelle -> looppi engagoituu"},
      {S7, "S7 haku alueelle SOIDESSA (odottava looppi): engagoituu heti"},
  };
  for (const auto& variant : variants) {
    line(variant.title);
    for (const auto& scenario : scenarios) {
      PreviewPlayer player = ProbeAudio::player();
      if (!player.load(path, false)) {
        if (scenario.id == S1) {
          line("VIRHE: tiedosto ei aukea");
          return 1;
        }
        // A scenario that could not run is a failure, not a silent pass.
        checks.check(false, scenario.title, "tiedosto ei aukea");
        continue;
      }
      player.setVolume(0.02f);
      if (scenario.id == S2) player.seek(s);
      player.setLoop({.enabled = true,
                      .regionStart = s,
                      .regionEnd = e,
                      .allowArm = true,
                      .reverse = variant.reverse,
                      .seamRendered = true,
                      .cycles = 87});
      double pumpSeconds = H;
      switch (scenario.id) {
        case S1:
          AuditionPump::pump(player, 0.2);
          player.seek(e + 0.6);
          AuditionPump::pump(player, 0.3);
          player.seek(s);
          player.resume();
          break;
        case S2:
          player.resume();
          AuditionPump::pump(player, 0.5);
          player.pause();
          player.seek(e + 0.6);
          AuditionPump::pump(player, 0.3);
          player.seek(s);
          player.resume();
          break;
        case S3:
          AuditionPump::pump(player, 0.2);
          player.seek(s);
          player.resume();
          break;
        case S4:
          AuditionPump::pump(player, 0.2);
          player.resume();
          pumpSeconds = H + 0.6;
          break;
        case S6:
          player.seek(s);
          player.resume();
          break;
        case S5:
          AuditionPump::pump(player, 0.2);
          player.seek(e + 1.5);
          AuditionPump::pump(player, 1.5);
          player.seek(s + 0.1);
          AuditionPump::pump(player, 0.2);
          player.resume();
          break;
        case S7:
          AuditionPump::pump(player, 0.2);
          player.resume();
          AuditionPump::pump(player, 0.25);
          player.seek(s + 0.1);
          break;
      }
      PumpResult r = measure(player, pumpSeconds);
      player.pause();
      bool passed = r.playing && (r.maxPos - r.minPos >= 0.5 * (e - s)) && r.maxPos <= e + 0.15;
      std::snprintf(detail, sizeof detail, "suurin %.2f s, pienin %.2f s, soi %s, alue %.2f-%.2f", r.maxPos, r.minPos,
                    r.playing ? "kylla" : "EI", s, e);
      checks.check(passed, scenario.title, detail);
    }
  }
  const int failures = checks.failed();
  line(failures == 0 ? "KAIKKI OK" : std::to_string(failures) + " EPAONNISTUI");
  return failures == 0 ? 0 : 1;
}

}  // namespace LoopArmProbe
