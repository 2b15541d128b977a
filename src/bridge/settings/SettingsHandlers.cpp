#include "bridge/settings/SettingsHandlers.h"

#include "bridge/BackgroundReply.h"
#include "bridge/BridgeNotifications.h"
#include "bridge/NativeBridge.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "state/ReleaseFeatures.h"

#include <algorithm>
#include <ctime>

namespace SettingsHandlers {

namespace {

using json = nlohmann::json;

// Far above any real settings; the store is read at every start.
constexpr size_t maxSettingsBytes = size_t(1) << 20;

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `limit` characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isContinuation(text[i])) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// The last `limit` characters of UTF-8 text.
std::string lastCharacters(const std::string& text, size_t limit) {
  size_t count = 0;
  for (size_t i = text.size(); i > 0; --i) {
    if (isContinuation(text[i - 1])) continue;
    if (++count == limit) return text.substr(i - 1);
  }
  return text;
}

bool isUTF8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

std::string utcDateText(Clock::Date date) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return buffer;
}

std::optional<std::string> allowedPath(NativeBridge& bridge, const PageArguments& arguments) {
  auto path = arguments.path(0);
  if (!path || !bridge.allowedRoots().isAllowed(*path)) return std::nullopt;
  return path;
}

void setSettings(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto object = arguments.object(0);
  if (!object) return reply.nullWithError("Invalid settings");
  if (PageArguments::isTooLarge(*object, maxSettingsBytes)) return reply.nullWithError("Invalid settings: too large");
  AppSettings sent;
  try {
    sent = AppSettings::fromJson(*object);
  } catch (const std::exception& error) {
    Log::write(std::string("TAMBRELIX: setSettings decode failed: ") + error.what());
    return reply.nullWithError(std::string("Invalid settings: ") + error.what());
  }
  AppSettings merged = sent.preservingNativeOwned(bridge.settingsStore().settings());
  // An error answer refuses the call: settings that did not reach the disk are not taken either.
  // Answered once the write has ended.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  bridge.settingsStore()
      .updateIfSaved(
          merged,
          [weak, reply, normalize = merged.normalizeExports](const Failure& failure) {
            if (failure)
              return reply.nullWithError("Your settings could not be saved (" + *failure + "). Nothing was changed.");
            if (auto self = weak.lock()) {
              NativeBridge::normalizeExportsEnabled = normalize;
              self->applyTransportFadeConstants();
              self->notifications().post(BridgeNotifications::settingsChanged);
            }
            reply.null();
          })
      .ignore("answered when the write has ended");
}

void audioOutputDevices(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  const auto& calls = bridge.calls();
  const auto& current = bridge.settingsStore().settings().audioOutputDeviceUID;
  // Listing the devices may wait on a sound server, the rates on the engine's device and the
  // library's queue: all off the main thread.
  BackgroundReply::answer(
      reply, [list = calls.outputDevices, deviceRate = calls.deviceSampleRate, libraryRate = calls.librarySampleRate,
              current = current ? json(*current) : json(nullptr)] {
        json devices = json::array();
        if (list)
          for (const auto& device : list()) devices.push_back({{"uid", device.uid}, {"name", device.name}});
        return json{{"devices", devices},
                    {"current", current},
                    {"deviceSampleRate", deviceRate ? deviceRate() : 0.0},
                    {"librarySampleRate", libraryRate ? libraryRate() : int64_t(0)}};
      });
}

void setAudioOutputDevice(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto uid = arguments.text(0);
  AppSettings settings = bridge.settingsStore().settings();
  settings.audioOutputDeviceUID = uid;
  bridge.settingsStore().update(settings).ignore("the store logged it and keeps the settings while the app runs");
  // The answer comes once the device is switched.
  if (!bridge.calls().setOutputDevice) return reply.null();
  bridge.calls().setOutputDevice(uid, [reply] { reply.null(); });
}

void menuBarState(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  json bars = json::array();
  if (auto numbers = arguments.numbers(4))
    for (double value : *numbers) bars.push_back(value);
  bridge.notifications().post(BridgeNotifications::menuBarState, {{"time", arguments.text(0).value_or("\u2014")},
                                                                  {"kind", arguments.text(1).value_or("")},
                                                                  {"hasPlan", arguments.boolean(2).value_or(false)},
                                                                  {"fxTail", arguments.boolean(3).value_or(true)},
                                                                  {"bars", bars},
                                                                  {"tip", arguments.text(5).value_or("")},
                                                                  {"pending", arguments.boolean(6).value_or(false)}});
  reply.null();
}

void resizeWindowWidth(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto value = arguments.number(0);
  auto& services = bridge.services();
  if (!value || !bridge.webView() || !services.window) return reply.null();
  auto window = services.window();
  if (!window) return reply.null();
  BridgeServices::Rect frame = window->frame;
  double previous = frame.width;
  double target = *value;
  if (arguments.text(1) == std::optional<std::string>("delta"))
    target = std::max(previous + *value, arguments.number(2).value_or(0));
  target = std::max(target, window->minimumWidth);
  double left = frame.x;
  if (const auto& visible = window->screenVisibleFrame) {
    target = std::min(target, visible->width);
    double visibleMaxX = visible->x + visible->width;
    if (frame.x + target > visibleMaxX) left = std::max(visible->x, visibleMaxX - target);
  }
  if (services.setWindowFrame) services.setWindowFrame({left, frame.y, target, frame.height});
  reply.value({{"width", target}, {"previous", previous}});
}

void installUpdate(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  reply.null();
  // The alert runs after the answer has gone, so the page never waits on it.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  MainQueue::async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto& services = self->services();
    bool install = services.confirm &&
                   services.confirm("Install update?", "TAMBRELIX downloads the update, verifies it and restarts.",
                                    {"Install & Restart", "Cancel"});
    if (install && !self->calls().installUpdate) {
      self->emit("updateProgress", {{"message", "Updates are not available in this build"}, {"failed", true}});
      return;
    }
    if (install) {
      self->calls().installUpdate(
          [weak](const std::string& text) {
            if (auto b = weak.lock()) b->emit("updateProgress", {{"message", text}});
          },
          [weak](const std::string& text) {
            if (auto b = weak.lock()) b->emit("updateProgress", {{"message", text}, {"failed", true}});
          });
      return;
    }
    // The page puts its update pill back from exactly this text; "failed" ends its progress state.
    self->emit("updateProgress", {{"message", "Update available"}, {"failed", true}});
  });
}

void jsError(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto& calls = bridge.calls();
  const std::string path = jsErrorLogPath(calls);
  std::string log = FileIO::read(path).value_or("");
  if (!isUTF8(log)) log.clear();
  std::string updated =
      appendJsErrorLine(log, utcDateText(calls.now()), calls.buildStamp, arguments.text(0).value_or("?"));
  FileIO::createDirectories(Paths::parent(path)).ignore("the write below reports a folder that is missing");
  if (auto failure = FileIO::writeAtomically(path, updated))
    Log::write("TAMBRELIX: js-errors.log not written: " + *failure);
  reply.null();
}

template <class Service>
void call(const Service& service, const std::string& value) {
  if (service) service(value);
}

void getLibrary(NativeBridge&, const PageArguments&, const PageReply& reply) {
  reply.value({{"folders", json::array()}, {"files", json::array()}});
}

void getSettings(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  reply.value(b.settingsStore().settings().toJson());
}

void takeStartupNotices(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  json notices = b.takePendingStartupNotices();
  reply.value(notices);
}

void menuBarPulse(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  b.notifications().post(BridgeNotifications::menuBarPulse);
  reply.null();
}

void themeApplied(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  if (auto theme = arguments.text(0)) b.notifications().post(BridgeNotifications::themeApplied, {{"theme", *theme}});
  reply.null();
}

void appInfo(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  reply.value({{"version", b.calls().marketingVersion}, {"build", b.calls().buildStamp}});
}

void appFeatures(NativeBridge&, const PageArguments&, const PageReply& reply) { reply.value(ReleaseFeatures::forJS()); }

void contactSupport(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  if (b.services().contactSupport) b.services().contactSupport();
  reply.null();
}

void debugLog(NativeBridge&, const PageArguments&, const PageReply& reply) { reply.null(); }

void haptic(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  call(b.services().haptic, arguments.text(0) == std::optional<std::string>("level") ? "level" : "alignment");
  reply.null();
}

void revealInFinder(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  if (auto path = allowedPath(b, arguments)) call(b.services().revealFile, *path);
  reply.null();
}

void shareFile(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  if (auto path = allowedPath(b, arguments); path && b.webView()) call(b.services().shareFile, *path);
  reply.null();
}

void quickLookFile(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  if (auto path = allowedPath(b, arguments)) call(b.services().quickLook, *path);
  reply.null();
}

void copyTextToPasteboard(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  if (auto text = arguments.text(0)) call(b.services().copyText, *text);
  reply.null();
}

void openReleaseNotes(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  call(b.services().openURL, releaseNotesURL);
  reply.null();
}

void setMidiCCFilter(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  if (b.calls().setMidiCCFilter) b.calls().setMidiCCFilter(arguments.boolean(0).value_or(false), arguments.integer(1));
  reply.null();
}

}  // namespace

std::string jsErrorLogPath(const BridgeCalls& calls) {
  return calls.jsErrorLogPath.empty() ? Paths::join(Folders::supportFolder(), "js-errors.log") : calls.jsErrorLogPath;
}

std::string appendJsErrorLine(const std::string& log, const std::string& dateText, const std::string& buildStamp,
                              const std::string& errorText) {
  std::string text = firstCharacters(errorText, 500);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return lastCharacters(log + dateText + " build " + buildStamp + ": " + text + "\n", jsErrorLogLimit);
}

void install(NativeBridge& bridge) {
  bridge.addHandler("getLibrary", getLibrary);
  bridge.addHandler("getSettings", getSettings);
  bridge.addHandler("setSettings", setSettings);
  bridge.addHandler("getAudioOutputDevices", audioOutputDevices);
  bridge.addHandler("setAudioOutputDevice", setAudioOutputDevice);
  bridge.addHandler("takeStartupNotices", takeStartupNotices);
  bridge.addHandler("menuBarState", menuBarState);
  bridge.addHandler("menuBarPulse", menuBarPulse);
  bridge.addHandler("themeApplied", themeApplied);
  bridge.addHandler("resizeWindowWidth", resizeWindowWidth);
  bridge.addHandler("appInfo", appInfo);
  bridge.addHandler("appFeatures", appFeatures);
  bridge.addHandler("installUpdate", installUpdate);
  bridge.addHandler("contactSupport", contactSupport);
  bridge.addHandler("jsError", jsError);
  bridge.addHandler("debugLog", debugLog);
  bridge.addHandler("haptic", haptic);
  bridge.addHandler("revealInFinder", revealInFinder);
  bridge.addHandler("shareFile", shareFile);
  bridge.addHandler("quickLookFile", quickLookFile);
  bridge.addHandler("copyTextToPasteboard", copyTextToPasteboard);
  bridge.addHandler("openReleaseNotes", openReleaseNotes);
  bridge.addHandler("setMidiCCFilter", setMidiCCFilter);
}

}  // namespace SettingsHandlers
