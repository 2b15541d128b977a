#include "export/ExportRenderCache.h"

#include "export/ExportNaming.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/NumberText.h"
#include "platform/formats/Sha256.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "state/ExportProgress.h"

#include <nlohmann/json.hpp>

namespace {

std::string text(double value) { return NumberText::shortest(value); }
std::string text(bool value) { return value ? "true" : "false"; }

std::string curveText(const std::optional<std::vector<CurvePoint>>& curve) {
  if (!curve) return "-";
  std::string out;
  for (size_t i = 0; i < curve->size(); ++i) {
    if (i) out += ",";
    out += text((*curve)[i].t) + ":" + text((*curve)[i].v);
  }
  return out;
}

std::string modeText(PreviewPlayer::FXMode mode) {
  switch (mode) {
    case PreviewPlayer::FXMode::off:
      return "off";
    case PreviewPlayer::FXMode::insert:
      return "insert";
    case PreviewPlayer::FXMode::fade:
      return "fade";
  }
  return "off";
}

std::string eqText(const EQSettings& eq) {
  try {
    return eq.toJson().dump();  // nlohmann objects keep their keys sorted
  } catch (const std::exception&) {
    return "?";
  }
}

}  // namespace

namespace {

bool hasLiveUnit(const std::vector<FXOfflineRenderer::Slot>& slots) {
  for (const auto& slot : slots)
    if (slot.liveUnit) return true;
  return false;
}

// The source's identity: its standardized path, size and modification time.
std::optional<std::vector<std::string>> sourceParts(const std::string& source) {
  auto size = FileIO::size(source);
  auto modified = FileIO::modificationTime(source);
  if (!size || !modified) return std::nullopt;
  return std::vector<std::string>{Paths::standardized(source), std::to_string(*size), text(*modified)};
}

// What both kinds of job share about the sound itself, in the order both keys list it.
template <typename Job>
void appendSound(std::vector<std::string>& parts, const Job& job) {
  parts.insert(parts.end(), {
                                text(job.fadeIn),
                                text(job.fadeOut),
                                text(job.fadeInShape),
                                text(job.fadeOutShape),
                                curveText(job.curve),
                                modeText(job.fxSnapshot.mode),
                                text(job.fxSnapshot.level),
                                curveText(job.fxSnapshot.curve),
                                text(job.fxTail),
                                text(job.pitchCents),
                                text(job.gainDb),
                                eqText(job.eq),
                            });
}

template <typename Job>
std::string digest(std::vector<std::string> parts, const Job& job, const ExportRenderCache::KeyContext& context) {
  for (const auto& slot : job.fxSlots)
    parts.push_back(slot.identifier + "|" + text(slot.bypassed) + "|" + slot.stateBase64.value_or("-"));
  if (job.effectsActive()) parts.push_back(context.paramCurvesJson);
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '\x1f';
    joined += parts[i];
  }
  return Sha256::hex(joined);
}

}  // namespace

std::optional<std::string> ExportRenderCache::key(const SelectionExportJob& job, const KeyContext& context) {
  if ((job.loopFade > 0 || job.mirror) && context.seamChainActive) return std::nullopt;
  if (hasLiveUnit(job.fxSlots)) return std::nullopt;
  auto parts = sourceParts(job.sourceURL);
  if (!parts) return std::nullopt;
  parts->insert(parts->end(), {
                                  text(job.startSeconds),
                                  text(job.endSeconds),
                                  text(job.reverse),
                                  text(job.loopFade),
                                  text(job.mirror),
                                  text(job.seamFromEnd),
                              });
  appendSound(*parts, job);
  parts->insert(parts->end(), {
                                  std::to_string(job.cycles),
                                  job.naming,
                                  job.bitDepth,
                                  std::to_string(job.sampleRate),
                                  job.suffixOverride.value_or("-"),
                                  text(job.loopContext),
                                  text(job.compositionFadeIn),
                                  text(job.compositionFadeOut),
                                  text(job.skipVerify),
                                  text(context.normalizeExports),
                              });
  return digest(std::move(*parts), job, context);
}

std::optional<std::string> ExportRenderCache::key(const CompositionExportJob& job, const KeyContext& context) {
  if (hasLiveUnit(job.fxSlots)) return std::nullopt;
  auto source = sourceParts(job.sourceURL);
  if (!source) return std::nullopt;
  std::vector<std::string> parts = {"composition"};
  parts.insert(parts.end(), source->begin(), source->end());
  parts.insert(parts.end(), {
                                job.region ? text(job.region->first) + ":" + text(job.region->second) : "-",
                                std::to_string(job.cycles),
                                text(job.sliceOnly),
                            });
  appendSound(parts, job);
  parts.insert(parts.end(), {
                                job.naming,
                                job.bitDepth,
                                std::to_string(job.sampleRate),
                                text(job.compositionFadeIn),
                                text(job.compositionFadeOut),
                                text(job.skipVerify),
                                text(context.normalizeExports),
                            });
  return digest(std::move(parts), job, context);
}

bool ExportRenderCache::isValid(const Entry& entry) const {
  auto size = FileIO::size(entry.url);
  auto modified = FileIO::modificationTime(entry.url);
  return size && modified && *size == entry.size && *modified == entry.modified;
}

ExportRenderCache::State ExportRenderCache::state(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto it = done_.find(key); it != done_.end() && isValid(it->second))
    return {State::Kind::ready, it->second.url, it->second.clipped};
  if (inFlight_.count(key)) return {State::Kind::rendering, {}};
  return {};
}

std::string ExportRenderCache::render(const std::optional<std::string>& key, const RenderFunction& renderFunction) {
  if (!key) return renderFunction();
  std::promise<void> signal;
  for (;;) {
    std::unique_lock lock(mutex_);
    if (auto it = done_.find(*key); it != done_.end() && isValid(it->second)) {
      std::string url = it->second.url;
      int64_t clipped = it->second.clipped;
      lock.unlock();
      ExportProgress::noteClipped(clipped);
      ExportProgress::at(1);
      return url;
    }
    if (auto it = inFlight_.find(*key); it != inFlight_.end()) {
      auto other = it->second;
      lock.unlock();
      if (MainQueue::isMainThread()) throw MainThreadWait();
      other.wait();
      continue;
    }
    inFlight_[*key] = signal.get_future().share();
    break;
  }

  auto finish = [&] {
    {
      std::lock_guard lock(mutex_);
      inFlight_.erase(*key);
    }
    signal.set_value();
  };
  std::string url;
  int64_t clippedBefore = ExportProgress::clipped();
  try {
    url = renderFunction();
  } catch (...) {
    finish();
    throw;
  }
  auto size = FileIO::size(url);
  auto modified = FileIO::modificationTime(url);
  if (size && modified) {
    std::lock_guard lock(mutex_);
    if (done_.size() > maxEntries) done_.clear();
    done_[*key] = Entry{url, *size, *modified, ExportProgress::clipped() - clippedBefore};
  }
  finish();
  return url;
}

void ExportRenderCache::renderAsync(const std::optional<std::string>& key, RenderFunction renderFunction,
                                    Completion completion) {
  GlobalQueue::async(GlobalQueue::Priority::userInitiated,
                     [this, key, renderFunction = std::move(renderFunction), completion = std::move(completion)] {
                       std::string url;
                       std::exception_ptr failure;
                       try {
                         url = render(key, renderFunction);
                       } catch (...) {
                         failure = std::current_exception();
                       }
                       MainQueue::async([completion, url, failure] { completion(url, failure); });
                     });
}

void ExportRenderCache::markHandedOut(const std::string& file) {
  std::lock_guard lock(mutex_);
  handedOut_.insert(Paths::standardized(file));
}

bool ExportRenderCache::isHandedOut(const std::string& file) {
  std::lock_guard lock(mutex_);
  return handedOut_.count(Paths::standardized(file)) > 0;
}

void ExportRenderCache::discardIfUnused(const std::string& file) {
  std::string location = Paths::standardized(file);
  {
    std::lock_guard lock(mutex_);
    if (handedOut_.count(location)) return;
    for (auto it = done_.begin(); it != done_.end();) {
      if (Paths::standardized(it->second.url) == location)
        it = done_.erase(it);
      else
        ++it;
    }
  }
  // A whole folder goes only when this process made it as an export folder inside the temporary
  // render folders; a folder that merely has an "x-" name may hold anything.
  std::string folder = Paths::parent(location);
  auto base = Folders::temporaryBase();
  if (Paths::lastComponent(folder).rfind("x-", 0) == 0 && ExportNaming::isOwnExportFolder(folder) && base &&
      Paths::hasPrefixFolder(folder, Paths::standardized(*base))) {
    FileIO::removeTree(folder).ignore("a render left behind is trimmed with the render folders");
  } else {
    FileIO::removeFile(location).ignore("a render left behind is trimmed with the render folders");
  }
}
