/*
 * Answers the page's calls about the live effect chain and the loop-seam chain, both of which
 * belong to the bridge. A handler reads its loosely typed arguments, changes or queries a chain
 * and settles the page's reply, mostly with the chain's whole state rather than with a success
 * flag. Replacing slots or applying a chain or preset goes through offMain or seamOffMain, which
 * work on a global queue and return to the main queue for the answer; bypass, mix and preset
 * saving run in place. Changes to the seam chain's sound also have the preview player refresh its
 * seamless render before the state is sent.
 */
#include "bridge/effects/FxHandlers.h"

#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "bridge/PageText.h"
#include "compose/SoundstackLibrary.h"
#include "fx/FXCatalogProbe.h"
#include "fx/FXChain.h"
#include "fx/FXParamAutomation.h"
#include "fx/FXParamCurve.h"
#include "fx/FXPluginCatalog.h"
#include "fx/SeamFXChain.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"

namespace FxHandlers {

namespace {

using json = nlohmann::json;

// Chain work that may load plug-ins runs off the main thread; the state is read afterwards.
void offMain(NativeBridge& b, const PageReply& reply, std::function<void(FXChain&)> work) {
  FXChain* fx = &b.fxChain();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [fx, work = std::move(work), reply] {
    // The answer is queued from inside the background step, after the work has returned, so the
    // state it reads includes this change. Reading it right after the async call would show the
    // old slots.
    work(*fx);
    MainQueue::async([fx, reply] { reply.value(fx->chainStateForJS()); });
  });
}

// Seam work that may load plug-ins runs off the main thread; back on the main queue a seamless
// loop under audition is rendered again (while the bridge lives) and the state is read.
void seamOffMain(NativeBridge& b, const PageReply& reply, std::function<void(SeamFXChain&)> work) {
  SeamFXChain* seam = &b.seamFxChain();
  // The bridge is held weakly so that slow plug-in loading does not prolong its life.
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [seam, weak, work = std::move(work), reply] {
    work(*seam);
    MainQueue::async([seam, weak, reply] {
      // The refresh follows the work, so it renders with the new slots, and it comes before the
      // reply.
      if (auto bridge = weak.lock()) bridge->previewPlayer().refreshSeamlessRender();
      reply.value(seam->chainStateForJS());
    });
  });
}

// Reads the first argument as a list of strings. A missing argument or one that is not an array
// gives an empty list, which the callers pass to setSlots like any other. Entries that are not
// strings are dropped and later ones move up: ["a", 5, "b"] becomes "a", "b", so "b" is second.
std::vector<std::string> identifiers(const PageArguments& arguments) {
  std::vector<std::string> out;
  if (arguments.isPresent(0) && arguments.list()[0].is_array())
    for (const auto& value : arguments.list()[0])
      if (value.is_string()) out.push_back(value.get<std::string>());
  return out;
}

// The first 40 characters (not bytes) of a trimmed name.
std::string presetName(const std::string& text) {
  // Trimming comes before the cut, so blanks in front do not use up the 40 characters. A name that
  // is empty after trimming stays empty, and the save handlers then store nothing.
  return PageText::firstCharacters(SoundstackLibrary::trimmed(text), 40);
}

void getFxPlugins(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  // The scan set on the bridge's calls wins over the built-in probe. It is copied here, before the
  // hop, so the background step needs no access to the bridge.
  auto scan = b.calls().scanFxCatalog ? b.calls().scanFxCatalog
                                      : std::function<FXCatalogProbe::Result()>([] { return FXCatalogProbe::scan(); });
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [scan, reply] {
    auto result = scan();
    std::optional<json> list;
    std::string error;
    // The scan has three outcomes: a plug-in list, a failure with a message, and anything else,
    // which is reported as a time-out. Both bad outcomes leave list without a value, and that
    // selects the error reply below.
    if (auto* plugins = std::get_if<std::vector<FXPluginCatalog::Plugin>>(&result)) {
      // Reached only after a successful scan, so a failure or a time-out does not replace the
      // remembered catalog here.
      FXPluginCatalog::setLastKnownGood(*plugins);
      const auto& verified = FXPluginCatalog::verifiedIdentifiers();
      json out = json::array();
      for (const auto& p : *plugins) {
        json item = p.toJson();
        // The verified mark is not taken from the plug-in's own JSON: it is set here by looking
        // the identifier up in the verified set.
        item["verified"] = verified.count(p.identifier) > 0;
        out.push_back(item);
      }
      list = json{{"plugins", out}};
    } else if (auto* failed = std::get_if<FXCatalogProbe::Failed>(&result)) {
      error = "Plugin scan failed: " + failed->message;
    } else {
      error = "Plugin scan timed out - one of your installed Audio Units may be unresponsive";
    }
    // The result is captured by value because the locals of the background step are gone by the
    // time the main queue runs this.
    MainQueue::async([list, error, reply] {
      if (list)
        reply.value(*list);
      else
        reply.nullWithError(error);
    });
  });
}

void getFxChain(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  reply.value(b.fxChain().chainStateForJS());
}

void setFxChain(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  // The identifiers are copied out of the arguments now, since the work runs after this call has
  // returned.
  offMain(b, reply, [ids = identifiers(a)](FXChain& fx) { fx.setSlots(ids); });
}

void openFxEditor(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto slot = a.integer(0);
  auto& fx = b.fxChain();
  // The range is checked in 64 bits before the cast. Without that, a page value of 4294967296
  // would typically narrow to 0 and open the first slot's editor. A missing, negative or too large
  // slot gives no unit and ends in the error reply.
  auto unit = slot && *slot >= 0 && *slot <= INT32_MAX ? fx.unit(int(*slot)) : nullptr;
  if (!unit || !b.services().presentFxEditor) {
    reply.nullWithError("Plugin not loaded");
    return;
  }
  auto slots = fx.slots();
  // The names come from a separate slot list, so the index is checked against its size even though
  // a unit was found; past its end the title is the plain "Plugin".
  std::string title = size_t(*slot) < slots.size() ? slots[size_t(*slot)].displayName : "Plugin";
  b.services().presentFxEditor(int(*slot), unit, title);
  reply.null();
}

void setFxSlotBypass(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto slot = a.integer(0);
  auto bypassed = a.boolean(1);
  // Both arguments must be usable or nothing changes. The reply carries the state in either case,
  // so the page sees what the bypass really is.
  if (slot && bypassed && *slot >= 0 && *slot <= INT32_MAX) b.fxChain().setBypass(int(*slot), *bypassed);
  reply.value(b.fxChain().chainStateForJS());
}

void fxPresetSave(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  std::string name = presetName(a.text(0).value_or(""));
  // A missing name became "" above and is treated like a blank one: nothing is saved and the page
  // still gets the state.
  if (!name.empty()) b.fxChain().savePreset(name);
  reply.value(b.fxChain().chainStateForJS());
}

void fxPresetDelete(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  // The name is passed on exactly as sent; the trimming and the 40-character cut belong to saving.
  if (auto name = a.text(0)) b.fxChain().deletePreset(*name);
  reply.value(b.fxChain().chainStateForJS());
}

void fxPresetApply(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto name = a.text(0);
  // Without a name there is nothing to load, and the reply is null instead of the chain state.
  if (!name) {
    reply.null();
    return;
  }
  offMain(b, reply, [name = *name](FXChain& fx) { fx.applyPreset(name); });
}

void fxUseTrackChain(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto path = a.path(0);
  auto& fx = b.fxChain();
  if (path && b.allowedRoots().isAllowed(*path)) {
    // The whole composition is read, its chain replaced and the rest written back, so other edits
    // of the sound survive. A sound with no composition yet starts from a blank one.
    auto composition = b.compositionStore().composition(*path).value_or(TrackComposition{});
    fx.adoptCurrentAsTrackChain();
    composition.fxChain = fx.currentSlotsSnapshot();
    b.compositionStore()
        .set(composition, *path)
        .ignore("the store told the user, and the chain stays in the composition while the app runs");
  }
  reply.value(fx.chainStateForJS());
}

void fxUseGlobalChain(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  if (auto path = a.path(0))
    if (auto composition = b.compositionStore().composition(*path)) {
      // The chain is left without a value, which is not the same as a chain with no slots. A sound
      // that has no composition is not given one just to clear it.
      composition->fxChain.reset();
      b.compositionStore()
          .set(*composition, *path)
          .ignore("the store told the user, and the composition stays without its chain while the app runs");
    }
  // The sound is auditioned without effects: an empty chain of its own, not the global one.
  offMain(b, reply, [](FXChain& fx) { fx.applyTrackChain(std::vector<FXSlotSetting>{}); });
}

void unblacklistFxPlugin(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  if (auto identifier = a.text(0)) b.fxChain().removeFromBlacklist(*identifier);
  reply.value(b.fxChain().chainStateForJS());
}

void getFxParams(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  auto& fx = b.fxChain();
  auto slots = fx.slots();
  std::vector<std::shared_ptr<PluginInstance>> units;
  // A unit is added for each slot even when it is null, so that units[i] and slots[i] describe the
  // same slot.
  for (size_t i = 0; i < slots.size(); ++i) units.push_back(fx.unit(int(i)));
  reply.value(FXParamAutomation::describe(units, slots));
}

void setFxParamCurves(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto& fx = b.fxChain();
  // A missing argument is handed to the parser as JSON null. The curves are set first and then
  // applied at the player's current position, so the second step already works with the new ones.
  fx.setParamCurves(FXParamCurve::fromJSON(a.isPresent(0) ? a.list()[0] : json()));
  fx.applyParamAutomation(b.previewPlayer().currentPosition());
  reply.null();
}

void getSeamFxChain(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  reply.value(b.seamFxChain().chainStateForJS());
}

void setSeamFxChain(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  seamOffMain(b, reply, [ids = identifiers(a)](SeamFXChain& seam) { seam.setSlots(ids); });
}

void openSeamFxEditor(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto slot = a.integer(0);
  auto& seam = b.seamFxChain();
  // 1000 and up: seam editors never share a number with the live chain's.
  auto unit = slot && *slot >= 0 && *slot <= INT32_MAX - 1000 ? seam.unit(int(*slot)) : nullptr;
  if (!unit || !b.services().presentFxEditor) {
    reply.nullWithError("Plugin not loaded");
    return;
  }
  auto slots = seam.store().settings().slots;
  std::string title = size_t(*slot) < slots.size() ? "Seam FX: " + slots[size_t(*slot)].displayName : "Seam FX";
  // The slot check above stops at INT32_MAX - 1000 so that this sum cannot overflow. Seam slot 2
  // opens as editor 1002.
  b.services().presentFxEditor(1000 + int(*slot), unit, title);
  reply.null();
}

void setSeamFxSlotBypass(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto slot = a.integer(0);
  auto bypassed = a.boolean(1);
  if (slot && bypassed && *slot >= 0 && *slot <= INT32_MAX) {
    b.seamFxChain().setBypass(int(*slot), *bypassed);
    // Rendered again only when a bypass was really set; bad arguments leave the current render
    // alone.
    b.previewPlayer().refreshSeamlessRender();
  }
  reply.value(b.seamFxChain().chainStateForJS());
}

void setSeamFxMix(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  // Without a number the mix and the seamless render stay as they are, and the reply still gives
  // the present state.
  if (auto mix = a.number(0)) {
    b.seamFxChain().setMix(float(*mix));
    b.previewPlayer().refreshSeamlessRender();
  }
  reply.value(b.seamFxChain().chainStateForJS());
}

void seamFxPresetSave(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  std::string name = presetName(a.text(0).value_or(""));
  // Storing a preset does not ask for a new seamless render, unlike applying one, which goes
  // through seamOffMain.
  if (!name.empty()) b.seamFxChain().savePreset(name);
  reply.value(b.seamFxChain().chainStateForJS());
}

void seamFxPresetDelete(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  if (auto name = a.text(0)) b.seamFxChain().deletePreset(*name);
  reply.value(b.seamFxChain().chainStateForJS());
}

void seamFxPresetApply(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  auto name = a.text(0);
  if (!name) {
    reply.null();
    return;
  }
  seamOffMain(b, reply, [name = *name](SeamFXChain& seam) { seam.applyPreset(name); });
}

void installSeam(NativeBridge& bridge) {
  bridge.addHandler("getSeamFxChain", getSeamFxChain);
  bridge.addHandler("setSeamFxChain", setSeamFxChain);
  bridge.addHandler("openSeamFxEditor", openSeamFxEditor);
  bridge.addHandler("setSeamFxSlotBypass", setSeamFxSlotBypass);
  bridge.addHandler("setSeamFxMix", setSeamFxMix);
  bridge.addHandler("seamFxPresetSave", seamFxPresetSave);
  bridge.addHandler("seamFxPresetDelete", seamFxPresetDelete);
  bridge.addHandler("seamFxPresetApply", seamFxPresetApply);
}

}  // namespace

// The strings are the names by which the page calls, so renaming one here needs the same change in
// the page. The seam chain's names are registered by installSeam as part of this call.
void install(NativeBridge& bridge) {
  bridge.addHandler("getFxPlugins", getFxPlugins);
  bridge.addHandler("getFxChain", getFxChain);
  bridge.addHandler("setFxChain", setFxChain);
  bridge.addHandler("openFxEditor", openFxEditor);
  bridge.addHandler("setFxSlotBypass", setFxSlotBypass);
  bridge.addHandler("fxPresetSave", fxPresetSave);
  bridge.addHandler("fxPresetDelete", fxPresetDelete);
  bridge.addHandler("fxPresetApply", fxPresetApply);
  bridge.addHandler("fxUseTrackChain", fxUseTrackChain);
  bridge.addHandler("fxUseGlobalChain", fxUseGlobalChain);
  bridge.addHandler("unblacklistFxPlugin", unblacklistFxPlugin);
  bridge.addHandler("getFxParams", getFxParams);
  bridge.addHandler("setFxParamCurves", setFxParamCurves);
  installSeam(bridge);
}

}  // namespace FxHandlers
