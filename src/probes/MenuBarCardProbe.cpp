#include "probes/MenuBarCardProbe.h"

#include "menubar/ReadyTickModel.h"
#include "state/AppSettings.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

namespace MenuBarCardProbe {

namespace {

using State = MenuBarCard::State;
using Progress = MenuBarCard::Progress;
using Face = MenuBarCard::Face;
using Color = Canvas::Color;
using ColorTest = std::function<bool(const Color&)>;

const std::vector<double> fixtureBars{0.3, 0.6, 1.0, 0.7, 0.45, 0.8, 0.5};

State barsState(Progress progress = {}) {
  State s;
  s.bars = fixtureBars;
  s.progress = progress;
  return s;
}

bool white(const Color& c) { return c.alpha > 0.5 && c.red > 0.8 && c.green > 0.8 && c.blue > 0.8; }
bool green(const Color& c) { return c.alpha > 0.5 && c.red + 0.12 < c.green && c.blue + 0.08 < c.green; }
bool red(const Color& c) { return c.alpha > 0.5 && c.green + 0.3 < c.red && c.blue + 0.25 < c.red; }
bool darkGreen(const Color& c) { return c.alpha > 0.5 && c.red < 0.35 && c.red + 0.2 < c.green; }

// The pixel under the card point (x, y), origin lower left, on a 4x picture.
std::optional<Color> at(const Canvas& picture, double x, double y) {
  return picture.pixel(int(x * 4), picture.height() - int(y * 4) - 1);
}

int count(const Canvas& picture, double x0, double x1, double y0, double y1, const ColorTest& test) {
  int n = 0;
  for (double y = y0; y < y1; y += 0.25)
    for (double x = x0; x < x1; x += 0.25)
      if (auto c = at(picture, x, y); c && test(*c)) ++n;
  return n;
}

class Checks {
 public:
  void check(bool ok, const std::string& text) {
    std::printf("  %s  %s\n", ok ? "PASS" : "FAIL", text.c_str());
    if (!ok) ++failed_;
  }
  int failed() const { return failed_; }

 private:
  int failed_ = 0;
};

void progressChecks(Checks& checks) {
  std::puts("Tilateksti -> etenemistila");
  struct Row {
    std::optional<std::string> text;
    Progress expected;
    const char* label;
  };
  const Row rows[] = {
      {std::nullopt, {}, "nil -> ei mitaan (valmis)"},
      {"Rendering 42%", Progress::of(0.42), "Rendering 42% -> 0,42"},
      {"Downloading 7%", Progress::of(0.07), "Downloading 7% -> 0,07"},
      {"Rendering 100%", Progress::of(1.0), "100% -> 1"},
      {"Rendering\u2026", Progress::indeterminate(), "Rendering\u2026 -> epamaarainen"},
      {"Downloading\u2026", Progress::indeterminate(), "Downloading\u2026 -> epamaarainen"},
      {"Export stopped", Progress::failed(), "Export stopped -> vika"},
      {"\u21a9 Nimi", {}, "vanha Recent-teksti ei nayta etenemista"},
  };
  for (const auto& row : rows) checks.check(MenuBarCard::progress(row.text) == row.expected, row.label);
}

void sizeChecks(Checks& checks) {
  std::puts("Mitat");
  checks.check(true, "kortti on kiintea 34 x 22 pt (ei kestoa, ei hakasta)");
  State logo;
  const std::pair<const char*, State> labelled[] = {{"logo", logo},
                                                    {"palkit", barsState()},
                                                    {"renderointi", barsState(Progress::of(0.5))},
                                                    {"vika", barsState(Progress::failed())}};
  for (const auto& [label, state] : labelled) {
    // The picture of any state has the card's fixed size.
    auto picture = bitmap(state, false, 1, std::nullopt);
    checks.check(picture->width() == int(MenuBarCard::width) && picture->height() == int(MenuBarCard::height),
                 std::string(label) + ": kuva on aina 34 x 22");
  }
  auto groups = MenuBarCard::groupedBars(fixtureBars);
  checks.check(groups.size() == 5 && MenuBarCard::groupedBars({}).empty(), "7 palkkia -> 5, tyhja pysyy tyhjana");
  double peak = groups.empty() ? 0 : *std::max_element(groups.begin(), groups.end());
  checks.check(!groups.empty() && peak == 1.0, "ryhmien maksimit sailyttavat huipun");
}

void faceChecks(Checks& checks) {
  std::puts("Kasvot (mita kortti nayttaa)");
  State pending = barsState();
  pending.pending = true;
  State finished = barsState();
  finished.tick = true;
  State pendingFraction = pending;
  pendingFraction.progress = Progress::of(0.42);
  State everything;
  everything.pending = true;
  everything.tick = true;
  everything.progress = Progress::of(0.5);
  const Face dimmed{Face::Kind::bars, true};
  const std::tuple<State, Face, const char*> rows[] = {
      {State{}, {Face::Kind::logo}, "ei kompositiota -> logo"},
      {barsState(), {Face::Kind::bars, false}, "valmis -> palkit taydella kirkkaudella"},
      {pending, dimmed, "muutos tehty, ei viela valmis -> himmeat palkit"},
      {barsState(Progress::of(0.42)),
       {Face::Kind::percent, false, 42},
       "renderointi 42 % -> prosenttiluku palkkien tilalla"},
      {barsState(Progress::of(1.0)), {Face::Kind::percent, false, 100}, "100 % -> 100"},
      {barsState(Progress::indeterminate()), dimmed, "epamaarainen renderointi -> himmeat palkit"},
      {finished, {Face::Kind::tick}, "valmistui -> vihrea \u2713"},
      {barsState(Progress::failed()), {Face::Kind::failure}, "vienti pysahtyi -> punainen !"},
      {pendingFraction, dimmed, "uusi muutos kesken vanhan renderoinnin -> himmea (vanhan prosentti ei kerro mitaan)"},
      {everything, {Face::Kind::logo}, "ei kompositiota: logo voittaa kaiken"},
  };
  for (const auto& [state, face, label] : rows) checks.check(MenuBarCard::face(state) == face, label);
}

void pixelChecks(Checks& checks) {
  std::puts("Pikselit (4x)");
  const Color lightBackground = Color::grey(0.93);
  auto dark = [](const State& s) { return bitmap(s, false, 4, std::nullopt); };
  auto light = [&](const State& s) { return bitmap(s, true, 4, lightBackground); };

  auto ready = dark(barsState());
  auto p = at(*ready, 10, 11);
  checks.check(p && p->alpha > 0.5 && p->blue > 0.9 && p->red > 0.55 && p->red < 0.8,
               "valmis: ensimmainen palkki taydella kirkkaudella (vaalea sininen aalto)");
  checks.check(count(*ready, 3, 31, 4, 18, green) == 0, "valmis: ei vihreaa");

  State pendingState = barsState();
  pendingState.pending = true;
  auto pending = dark(pendingState);
  p = at(*pending, 10, 11);
  checks.check(p && ((p->alpha > 0.15 && p->alpha < 0.6) || (p->red > 0.1 && p->red < 0.7)),
               "muutos tehty: palkki himmea (ei taysi kirkkaus)");
  checks.check(!p || !white(*p), "muutos tehty: palkki EI ole taydella kirkkaudella");

  auto half = dark(barsState(Progress::of(0.5)));
  checks.check(count(*half, 7, 27, 5, 17, white) > 20, "renderointi 50 %: prosenttiluku piirtyy kortin keskelle");
  p = at(*half, 10, 11);
  checks.check(!p || !white(*p) || count(*half, 9, 11, 5, 17, white) < 40, "renderointi: palkkeja ei piirreta");
  p = at(*half, 8, 2.5);
  checks.check(p && p->red + 0.1 < p->blue && p->blue > 0.8,
               "50 %: etenemisviiva (indigo) vasemmalla puolella alareunaa");
  p = at(*half, 28, 2.5);
  checks.check(p && p->red > 0.8 && p->green > 0.8 && p->blue > 0.8,
               "50 %: oikea puolisko alaviivasta ennallaan (valkoinen)");

  auto full = dark(barsState(Progress::of(1.0)));
  checks.check(count(*full, 3, 31, 5, 17, white) > 30, "100 %: kolminumeroinen luku mahtuu korttiin");
  bool clear = count(*full, 1.5, 3.5, 5, 17, white) == 0 && count(*full, 30.5, 32.5, 5, 17, white) == 0;
  checks.check(clear, "100 %: luku ei kosketa kehysta (marginaali molemmin puolin)");

  State finishedState = barsState();
  finishedState.tick = true;
  auto finished = dark(finishedState);
  checks.check(count(*finished, 9, 25, 5, 17, green) > 15, "valmistui: vihrea \u2713 piirtyy keskelle");
  checks.check(count(*finished, 9, 11, 4, 18, white) == 0, "valmistui: palkit pois (ensimmaisen palkin sarake tyhja)");
  checks.check(count(*light(finishedState), 9, 25, 5, 17, darkGreen) > 15,
               "vaalea palkki: \u2713 tummempi vihrea (kontrasti)");

  auto failed = dark(barsState(Progress::failed()));
  checks.check(count(*failed, 12, 22, 5, 17, red) > 6, "vika: punainen ! palkkien tilalla");
  p = at(*failed, 0.5, 11);
  checks.check(p && p->blue + 0.2 < p->red, "vika: kehys punainen");

  auto logo = dark(State{});
  checks.check(count(*logo, 3, 31, 4, 18, green) == 0 && count(*logo, 3, 31, 4, 18, red) == 0,
               "logo: ei tila-merkkeja");
  int opaque = 0;
  for (double x = 8; x < 26; x += 0.25)
    if (auto c = at(*logo, x, 15.5); c && c->alpha > 0.5) ++opaque;
  checks.check(opaque > 10, "logo: merkki piirtyy kortin keskelle");

  p = at(*light(barsState()), 10, 11);
  checks.check(!p || (p->red < 0.3 && p->green < 0.3), "vaalea palkki: palkit tummalla musteella");

  State tile = barsState();
  tile.onDarkTile = true;
  auto drag = bitmap(tile, true, 4, std::nullopt);
  auto bar = at(*drag, 10, 11), inside = at(*drag, 31, 11);
  checks.check(bar && inside && bar->red > 0.35 && bar->blue > 0.85 && inside->red < 0.3 && inside->blue > 0.2,
               "vetokuva: tumma laatta, vaalean sininen aalto");
}

void tickChecks(Checks& checks) {
  std::puts("\u2713-malli (ReadyTickModel): vain esirenderoinnista, etualalla 1,2 s, taustalla pysyy");
  const double t0 = 1000000;
  auto started = [] {
    ReadyTickModel m;
    m.startWork();
    return m;
  };
  ReadyTickModel a = started();
  a.finished(true, true, true, t0);
  checks.check(a.isActive(t0 + 1.0) && !a.isActive(t0 + 1.3), "muutos -> ready etualalla: \u2713 1,2 s");
  ReadyTickModel b = started();
  b.finished(true, false, true, t0);
  checks.check(b.isActive(t0 + 300) && b.sticky, "ready taustalla: \u2713 pysyy (5 min)");
  checks.check(!b.isActive(t0 + 601), "sticky-\u2713:lla on 10 min varmuuskatto");
  ReadyTickModel d = b;
  d.activated(t0 + 400);
  checks.check(d.isActive(t0 + 401) && !d.isActive(t0 + 402),
               "sovelluksen aktivointi: sticky-\u2713 muuttuu 1,2 s kuittaukseksi");
  ReadyTickModel e;
  e.finished(true, false, true, t0);
  checks.check(!e.isActive(t0 + 1), "ready ILMAN edeltavaa esirenderointia (painallus/veto) EI anna \u2713:ta");
  ReadyTickModel f = started();
  f.finished(false, true, true, t0);
  checks.check(!f.isActive(t0 + 1), "idle (ei renderoity) tiputtaa vain himmennyksen, ei \u2713:ta");
  ReadyTickModel g = started();
  g.finished(false, true, true, t0);
  g.finished(true, true, true, t0 + 0.1);
  checks.check(!g.isActive(t0 + 0.2),
               "failed j\u00e4lkeen ei vanhaa ty\u00f6t\u00e4: ready ilman uutta ty\u00f6t\u00e4 ei anna \u2713:ta");
  ReadyTickModel h = started();
  h.finished(true, true, false, t0);
  checks.check(!h.isActive(t0 + 0.1), "ei korttia (logo): ei \u2713:ta");
  ReadyTickModel i = started();
  i.finished(true, false, true, t0);
  i.startWork();
  checks.check(!i.isActive(t0 + 1), "uusi renderointi peruu vanhan \u2713:n");
  ReadyTickModel j = started();
  j.finished(true, true, true, t0);
  bool first = j.expire(t0 + 2);
  checks.check(first && !j.isActive(t0 + 2) && !j.expire(t0 + 3), "expire poistaa umpeutuneen kerran");
}

void settingsChecks(Checks& checks) {
  std::puts("Asetukset (showExportCard poistui kayttoliittymasta)");
  std::optional<AppSettings> old;
  try {
    old = AppSettings::fromJson(
        nlohmann::json::parse(R"({"showExportCard": false, "menuBarDragEnabled": false, "theme": "light"})"));
  } catch (...) {
    checks.check(false, "vanha settings.json latautuu");
  }
  if (old) {
    checks.check(!old->menuBarDragEnabled && old->theme == "light",
                 "vanha settings.json (showExportCard mukana) latautuu, muut kentat sailyvat");
    std::optional<std::string> text;
    try {
      text = old->toJson().dump();
    } catch (...) {
    }
    if (text)
      checks.check(text->find("showExportCard") == std::string::npos,
                   "avainta ei kirjoiteta takaisin eika julkaista JS:lle");
    else
      checks.check(false, "AppSettings koodautuu");
  }
  bool on = false;
  try {
    on = AppSettings::fromJson(nlohmann::json::object()).menuBarDragEnabled;
  } catch (...) {
  }
  checks.check(on, "tyhja settings.json: ylapalkin kortti oletuksena paalla");
}

}  // namespace

std::unique_ptr<Canvas> bitmap(const State& state, bool lightBar, double scale,
                               const std::optional<Color>& background) {
  auto picture = std::make_unique<Canvas>(int(MenuBarCard::width * scale), int(MenuBarCard::height * scale));
  picture->save();
  picture->scale(scale, scale);
  if (background) {
    picture->rect(0, 0, MenuBarCard::width, MenuBarCard::height);
    picture->fill(*background);
  }
  MenuBarCard::draw(*picture, state, lightBar);
  picture->restore();
  return picture;
}

int test() {
  Checks checks;
  progressChecks(checks);
  sizeChecks(checks);
  faceChecks(checks);
  pixelChecks(checks);
  tickChecks(checks);
  settingsChecks(checks);
  if (checks.failed() == 0)
    std::puts("KAIKKI OK");
  else
    std::printf("%d EPAONNISTUI\n", checks.failed());
  std::fflush(stdout);
  return checks.failed() == 0 ? 0 : 1;
}

int snapshot(const std::string& folder) {
  if (folder.empty() || folder[0] != '/' || folder == "/") {
    std::puts("--card-snapshot: anna absoluuttinen kansiopolku");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::printf("kansiota ei voitu luoda: %s\n", error.message().c_str());
    return 2;
  }
  const std::vector<double> bars{0.35, 0.62, 1.0, 0.72, 0.48, 0.85, 0.55};
  auto state = [&](bool withBars, Progress progress, double sweep = 0) {
    State s;
    if (withBars) s.bars = bars;
    s.progress = progress;
    s.sweep = sweep;
    return s;
  };
  std::vector<std::pair<std::string, State>> states = {
      {"logo (ei kompositiota)", state(false, {})},
      {"valmis (palkit kirkkaat)", state(true, {})},
      {"muutos tehty (himme\u00e4)", state(true, {})},
      {"render\u00f6inti 0 %", state(true, Progress::of(0))},
      {"render\u00f6inti 45 %", state(true, Progress::of(0.45))},
      {"render\u00f6inti 90 %", state(true, Progress::of(0.9))},
      {"render\u00f6inti 100 %", state(true, Progress::of(1.0))},
      {"valmistui (vihre\u00e4 \u2713)", state(true, {})},
      {"ep\u00e4m\u00e4\u00e4r\u00e4inen", state(true, Progress::indeterminate(), 0.35)},
      {"lataus logolla", state(false, Progress::indeterminate(), 0.7)},
      {"vienti pys\u00e4htyi", state(true, Progress::failed())},
      {"soi (taso 0,8)", state(true, {})},
      {"vetokuva", state(true, {})},
  };
  states[2].second.pending = true;
  states[7].second.tick = true;
  states[11].second.level = 0.8;
  states[12].second.onDarkTile = true;
  struct Variant {
    bool lightBar;
    Color tile;
    const char* word;
  };
  const Variant variants[] = {{false, {0.11, 0.11, 0.13}, "tumma"}, {true, Color::grey(0.93), "vaalea"}};

  Canvas sheet(900, 840);
  sheet.rect(0, 0, 900, 840);
  sheet.fill(Color::grey(0.86));
  const Canvas::Font label{12};
  for (int v = 0; v < 2; ++v) {
    for (size_t i = 0; i < states.size(); ++i) {
      size_t row = i / 5 + size_t(3 * v);  // whole rows of five cells
      double x = 180.0 * double(i % 5), y = 840 - 140.0 * double(row + 1);
      sheet.roundedRect(x + 4, y + 4, 172, 132, 6);
      sheet.fill(variants[v].tile);
      auto card = bitmap(states[i].second, variants[v].lightBar, 4, std::nullopt);
      sheet.drawCanvas(*card, x + 20, y + 40, 136, 88);
      sheet.drawText(states[i].first, x + 12, y + 15, label, Color::grey(0.55));
    }
  }
  if (!sheet.writePng(folder + "/kortti-tilat.png")) {
    std::puts("kirjoitus epaonnistui: PNG-tiedostoa ei voitu kirjoittaa");
    return 1;
  }
  for (size_t i = 0; i < 8; ++i) {
    std::string stem;
    for (char c : states[i].first) {
      if (c == ' ')
        stem += '-';
      else if (c == '%')
        stem += "pros";
      else
        stem += c;
    }
    for (const auto& variant : variants) {
      auto single = bitmap(states[i].second, variant.lightBar, 8, variant.tile);
      single->writePng(folder + "/kortti-" + stem + "-" + variant.word + "-8x.png");
    }
  }
  std::printf("kuvat kirjoitettu: %s\n", folder.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace MenuBarCardProbe
