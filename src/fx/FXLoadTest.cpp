#include "fx/FXLoadTest.h"

#include <cstdio>

#include "fx/FXOfflineRenderer.h"
#include "fx/FXPluginCatalog.h"
#include "fx/FXPluginIdentifier.h"
#include "platform/processes/ChildProcess.h"

namespace FXLoadTest {
namespace {
void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The platform maker's effects are recognised by their manufacturer code, since the built-ins
// carry this application's name.
bool isPlatformMaker(const FXPluginCatalog::Plugin& p) {
  auto code = FXPluginIdentifier::decode(p.identifier);
  return code && code->manufacturer == fourCharCode("appl");
}
}  // namespace

std::string hardenedRuntimeDescription() { return "tuntematon"; }

int run() {
  say("=== FX-plugarien latautuminen ===");
  say("binaari:  " + ChildProcess::executablePath().value_or(""));
  say("hardened runtime: " + hardenedRuntimeDescription());
  say("");
  auto plugins = FXPluginCatalog::listEffectPlugins();
  if (plugins.empty()) {
    say("Koneelta ei loydy yhtaan efektiplugaria - testi ei kerro mitaan.");
    say("Asenna vahintaan yksi KOLMANNEN OSAPUOLEN AUv2 ja aja uudelleen.");
    return 0;
  }
  int decisive = 0, decisiveLoaded = 0, loaded = 0, failed = 0;
  for (const auto& p : plugins) {
    bool isDecisive = !p.isV3 && !isPlatformMaker(p);
    if (isDecisive) ++decisive;
    std::string label = std::string(p.isV3 ? "AUv3" : "AUv2") + "  " + p.manufacturerName + ": " + p.name;
    try {
      auto unit = FXOfflineRenderer::instantiateSynchronously({p.identifier, std::nullopt, false, nullptr});
      (void)unit->parameters();
      ++loaded;
      if (isDecisive) ++decisiveLoaded;
      say("  OK      " + label + (isDecisive ? "   <- ratkaiseva" : ""));
    } catch (const std::exception& e) {
      ++failed;
      say("  EI LATAUDU  " + label);
      say(std::string(14, ' ') + e.what());
    }
  }
  say("");
  say("latautui " + std::to_string(loaded) + ", epaonnistui " + std::to_string(failed));
  if (decisive > 0) {
    say("kolmannen osapuolen AUv2: " + std::to_string(decisiveLoaded) + "/" + std::to_string(decisive) + " latautui");
    if (decisiveLoaded < decisive) {
      say("");
      say("=== FAIL ===");
      say("Kolmannen osapuolen AUv2 ei lataudu. Jos tama on allekirjoitettu");
      say("build, tarkista etta TAMBRELIX.entitlements on annettu");
      say("codesignille ja etta se sisaltaa:");
      say("  com.apple.security.cs.disable-library-validation");
      return 1;
    }
    say("=== PASS ===");
    return 0;
  }
  say("");
  say("VAROITUS: koneella ei ole yhtaan kolmannen osapuolen AUv2-plugaria,");
  say("joten tama ajo EI todista kirjastovalidoinnista mitaan. Applen omat");
  say("latautuvat joka tapauksessa.");
  return 0;
}

}  // namespace FXLoadTest
