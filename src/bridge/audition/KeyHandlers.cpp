#include "bridge/audition/KeyHandlers.h"

#include "analysis/KeyListener.h"
#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"

#include <cmath>

namespace KeyHandlers {

namespace {

using json = nlohmann::json;

void analyze(NativeBridge& b, const PageArguments& arguments, const PageReply& reply,
             std::function<json(const std::string&)> work) {
  auto path = arguments.path(0);
  if (!path || !b.allowedRoots().isAllowed(*path)) {
    reply.null();
    return;
  }
  BackgroundReply::answer(reply, [path = *path, work = std::move(work)] { return work(path); });
}

void keyListenStart(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto& keys = b.keyListener();
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  keys.onEstimate = [weak](std::optional<KeyAnalyzer::Result> estimate) {
    if (auto bridge = weak.lock()) bridge->emit("keyListenUpdate", estimate ? keyObject(*estimate) : json::object());
  };
  keys.onNote = [weak](std::optional<KeyListener::Note> note) {
    auto bridge = weak.lock();
    if (!bridge) return;
    if (!note) {
      bridge->emit("keyListenNote", json::object());
      return;
    }
    bridge->emit("keyListenNote", {{"hz", note->hz},
                                   {"clarity", note->clarity},
                                   {"level", note->levelDb},
                                   {"midi", 12 * std::log2(note->hz / 440) + 69}});
  };
  std::string source = arguments.text(0).value_or("mic");
  // Answered once the device is open, or could not be: the main thread never opens it.
  auto started = [reply](std::optional<std::string> failure) { reply.value({{"status", failure.value_or("ok")}}); };
  if (source == "system") {
    keys.startSystem(std::move(started));
  } else {
    keys.start(std::move(started));
  }
}

void keyAnalyzeFile(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  analyze(b, a, reply, [](const std::string& path) {
    auto result = KeyAnalyzer::analyzeFile(path);
    return result ? keyObject(*result) : json(nullptr);
  });
}

void pitchAnalyzeFile(NativeBridge& b, const PageArguments& a, const PageReply& reply) {
  analyze(b, a, reply,
          [](const std::string& path) { return sourcePitchObject(KeyAnalyzer::analyzeSourcePitch(path)); });
}

void keyListenStop(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  b.keyListener().stop();
  reply.null();
}

void keyChooseAndAnalyzeFile(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  if (!b.services().chooseAudioFilePanel) {
    reply.null();
    return;
  }
  b.services().chooseAudioFilePanel([reply](const std::optional<std::string>& file) {
    if (!file) {
      reply.null();
      return;
    }
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [file = *file, reply] {
      auto result = KeyAnalyzer::analyzeFile(file);
      MainQueue::async([file, result, reply] {
        if (!result) {
          reply.value({{"error", "unreadable"}});
          return;
        }
        json key = keyObject(*result);
        key["file"] = Paths::lastComponent(file);
        reply.value(key);
      });
    });
  });
}

}  // namespace

json keyObject(const KeyAnalyzer::Result& result) {
  return {
      {"key", result.keyIndex}, {"minor", result.isMinor}, {"name", result.name()}, {"confidence", result.confidence}};
}

json sourcePitchObject(const KeyAnalyzer::SourcePitch& pitch) {
  std::string name = "\u2014";
  if (pitch.pitchClass >= 0) name = KeyAnalyzer::noteNames()[size_t(pitch.pitchClass % 12)] + (pitch.minor ? "m" : "");
  return {{"kind", KeyAnalyzer::SourcePitch::kindText(pitch.kind)},
          {"pc", pitch.pitchClass},
          {"name", name},
          {"minor", pitch.minor},
          {"midi", pitch.midi},
          {"confidence", pitch.confidence}};
}

void install(NativeBridge& bridge) {
  bridge.addHandler("keyAnalyzeFile", keyAnalyzeFile);
  bridge.addHandler("pitchAnalyzeFile", pitchAnalyzeFile);
  bridge.addHandler("keyListenStart", keyListenStart);
  bridge.addHandler("keyListenStop", keyListenStop);
  bridge.addHandler("keyChooseAndAnalyzeFile", keyChooseAndAnalyzeFile);
}

}  // namespace KeyHandlers
