#include "bridge/mix/MixExportHandlers.h"

#include "bridge/NativeBridge.h"
#include "bridge/export/ExportHandOver.h"
#include "bridge/files/FileActionHandlers.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/MixRenderer.h"
#include "compose/SoundstackLibrary.h"
#include "export/ExportNaming.h"
#include "fx/FXChain.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryScanner.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "projects/SafeCopy.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace MixExportHandlers {

namespace {

using json = nlohmann::json;

constexpr const char* exportBaseName = "Soundstack";
constexpr const char* exportSuffix = "mix";
constexpr const char* defaultStackName = "Stack";
// The library's format of saved and rendered stacks, whatever container they are written in.
constexpr const char* stackFormat = "STACK";

// What a mix render works on, taken on the main thread; which clips may be read is worked out
// with the render.
struct RenderInput {
  MixClips tracks;
  std::vector<std::string> roots;
  std::vector<FXOfflineRenderer::Slot> slots;
  bool includeTail = false;
};

RenderInput captureRender(NativeBridge& bridge) {
  RenderInput input;
  input.tracks = MixHandlers::store(bridge).tracks();
  input.roots = MixHandlers::readableRoots(bridge);
  input.slots = bridge.fxChain().exportSlots();
  input.includeTail = bridge.settingsStore().settings().fxTailEnabled;
  return input;
}

// The dry mixdown through the effect slots; the path of the result. Throws what the mixdown throws.
std::string renderMix(const RenderInput& input) {
  auto dry = MixRenderer::premix(MixHandlers::readableTracks(input.tracks, input.roots));
  return MixRenderer::applyMixFX(dry.url, input.slots, input.includeTail);
}

// Runs a render whose answer only the bridge can deliver: once the bridge is gone the render
// stops at its next progress step.
template <class Body>
auto whileBridgeLives(const std::weak_ptr<NativeBridge>& weak, Body&& body) {
  auto flag = std::make_shared<ExportProgress::CancelFlag>();
  return ExportProgress::run(
      [weak, flag](double) {
        if (weak.expired()) flag->cancel();
      },
      flag, std::forward<Body>(body));
}

// The project folders a saved file may land in.
std::vector<std::string> projectPaths(NativeBridge& bridge) {
  std::vector<std::string> paths;
  for (const auto& project : bridge.projectStore().projects()) paths.push_back(project.path);
  return paths;
}

std::string asciiCase(std::string text, int (*change)(int)) {
  std::transform(text.begin(), text.end(), text.begin(), [change](unsigned char c) { return char(change(c)); });
  return text;
}

// Sends an answer from the main queue.
void replyLater(const PageReply& reply, std::function<void(const PageReply&)> answer) {
  MainQueue::async([reply, answer = std::move(answer)] { answer(reply); });
}

json placementReply(const std::string& saved, const Placement& placement) {
  return {{"saved", PathText::toJson(saved)},
          {"kind", placement.kind},
          {"folderPath", PathText::toJson(placement.folderPath)}};
}

void exportAndDrag(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  if (MixHandlers::store(bridge).tracks().empty()) return reply.nullWithError("No tracks");
  const bool toClipboard = arguments.boolean(0).value_or(false);
  std::weak_ptr<NativeBridge> weak = bridge.shared_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, input = captureRender(bridge), toClipboard, reply] {
    std::string file;
    try {
      file = whileBridgeLives(
          weak, [&] { return ExportNaming::prettyExportURL(renderMix(input), exportBaseName, exportSuffix); });
    } catch (const std::exception& error) {
      return replyLater(reply, [text = std::string(error.what())](const PageReply& r) {
        r.nullWithError("Mix export failed: " + text);
      });
    }
    replyLater(reply, [weak, file, toClipboard](const PageReply& r) {
      auto owner = weak.lock();
      // Nothing can be handed out without the page; the page still hears why.
      if (!owner || !owner->webView()) return r.nullWithError("Mix export failed: the window was closed");
      // A drag starts only while the button is still held, however long the render took: the
      // user holds it on the export chip while the mix renders.
      const auto done = ExportHandOver::handOver(*owner, file, toClipboard);
      if (toClipboard && done != ExportHandOver::Action::clipboard)
        return r.nullWithError("Mix export failed: the file could not be put on the clipboard");
      r.value(Paths::lastComponent(file));
    });
  });
}

// The panel's choice as a WAV file: a name without the extension gets it, and when that name
// is taken a free one is used, since the panel only asked about replacing the name it showed.
std::string wavTarget(const std::string& chosen) {
  if (asciiCase(Paths::extension(chosen), ::tolower) == "wav") return chosen;
  return FileActionHandlers::uniqueDestination(Paths::lastComponent(chosen) + ".wav", Paths::parent(chosen));
}

void saveToLibrary(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  if (MixHandlers::store(bridge).tracks().empty()) return reply.nullWithError("No tracks");
  auto input = captureRender(bridge);
  auto projects = projectPaths(bridge);
  auto& services = bridge.services();
  auto chosen =
      services.chooseSaveFile ? services.chooseSaveFile("Save Stack", defaultStackName, "audio/x-wav") : std::nullopt;
  if (!chosen) return reply.null();
  std::weak_ptr<NativeBridge> weak = bridge.shared_from_this();
  LibraryDatabase* library = &bridge.library();
  GlobalQueue::async(
      GlobalQueue::Priority::userInitiated,
      [weak, library, input = std::move(input), projects = std::move(projects), target = wavTarget(*chosen), reply] {
        try {
          const std::string rendered = whileBridgeLives(weak, [&] { return renderMix(input); });
          // The file the user chose to replace stays whole until the new one takes its place.
          if (auto failure = FileIO::replaceWithCopy(rendered, target)) throw std::runtime_error(*failure);
        } catch (const std::exception& error) {
          return replyLater(reply, [text = std::string(error.what())](const PageReply& r) {
            r.nullWithError("Save Stack failed: " + text);
          });
        }
        const Placement placement = registerSaved(*library, target, projects);
        replyLater(reply, [target, placement](const PageReply& r) {
          json answer = placementReply(target, placement);
          answer["registered"] = placement.registered;
          r.value(answer);
        });
      });
}

// A plain child name of the folder: no separator, not "." or "..", and a child that stays inside
// the folder as the file system resolves it.
bool isChildName(const std::string& name, const std::string& folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  return AllowedRoots::isPath(Paths::join(folder, name), folder);
}

void saveRendered(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto name = arguments.text(0);
  auto destination = arguments.path(1);
  if (!name || !destination || MixHandlers::store(bridge).tracks().empty())
    return reply.nullWithError("Nothing to save");
  auto projects = projectPaths(bridge);
  const bool knownProject = std::find(projects.begin(), projects.end(), *destination) != projects.end();
  if (!knownProject && !bridge.allowedRoots().isAllowed(*destination))
    return reply.nullWithError("Unknown destination");
  std::string stem = SoundstackLibrary::trimmed(*name);
  if (stem.empty()) stem = defaultStackName;
  if (!isChildName(stem, *destination)) return reply.nullWithError("Bad name");
  std::weak_ptr<NativeBridge> weak = bridge.shared_from_this();
  LibraryDatabase* library = &bridge.library();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, library, input = captureRender(bridge),
                                                            projects = std::move(projects), folder = *destination,
                                                            fileName = stem + ".wav", reply] {
    auto failed = [&reply](std::string text) {
      replyLater(reply,
                 [text = std::move(text)](const PageReply& r) { r.nullWithError("Stack render failed: " + text); });
    };
    std::string rendered;
    try {
      rendered = whileBridgeLives(weak, [&] { return renderMix(input); });
    } catch (const std::exception& error) {
      return failed(error.what());
    }
    // Never over an existing file: a taken name becomes "Stack 2.wav", ...
    auto copied = SafeCopy::copy(rendered, folder, fileName);
    if (!copied) return failed(copied.reason());
    const std::string saved = *copied;
    const Placement placement = registerSaved(*library, saved, projects);
    replyLater(reply, [saved, placement](const PageReply& r) { r.value(placementReply(saved, placement)); });
  });
}

}  // namespace

Placement registerSaved(LibraryDatabase& library, const std::string& file,
                        const std::vector<std::string>& projectPaths) {
  Placement placement;
  placement.folderPath = Paths::standardized(Paths::parent(file));
  auto folders = library.folders();
  auto folder = std::find_if(folders.begin(), folders.end(), [&](const LibraryDatabase::Folder& f) {
    return Paths::standardized(f.path) == placement.folderPath;
  });
  if (folder != folders.end()) {
    placement.kind = "sounds";
    // A file that cannot be read as audio still gets its row, with zeros for what it lacks.
    auto audio = LibraryScanner::readAudioProperties(file);
    LibraryDatabase::Row row;
    row.path = file;
    row.name = Paths::lastComponent(file);
    row.folderName = folder->name;
    row.format = stackFormat;
    row.sizeBytes = FileIO::size(file).value_or(0);
    if (audio) {
      row.duration = audio->sampleRate > 0 ? double(audio->frames) / audio->sampleRate : 0;
      row.sampleRate = audio->sampleRate;
      row.bitDepth = LibraryScanner::bitDepthFor(file, audio->bitsPerChannel);
      row.channels = audio->channels;
    }
    row.modifiedAt = FileIO::modificationTime(file).value_or(0);
    row.metadataLoaded = true;
    placement.registered = library.insert({row});
    return placement;
  }
  if (std::find(projectPaths.begin(), projectPaths.end(), placement.folderPath) != projectPaths.end()) {
    placement.kind = "project";
    placement.registered = true;
  }
  return placement;
}

void install(NativeBridge& bridge) {
  bridge.addHandler("mixExportAndDrag", exportAndDrag);
  bridge.addHandler("mixSaveToLibrary", saveToLibrary);
  bridge.addHandler("soundstackSaveRendered", saveRendered);
}

std::function<std::string()> stackExportJob(NativeBridge& bridge) {
  if (MixHandlers::store(bridge).tracks().empty()) return {};
  return [input = captureRender(bridge)] {
    return ExportNaming::prettyExportURL(renderMix(input), exportBaseName, exportSuffix);
  };
}

}  // namespace MixExportHandlers
