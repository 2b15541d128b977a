#include "export/ExportPlan.h"

#include "platform/formats/JsonDecode.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ExportPlan {
namespace {

using nlohmann::json;

// A number object: JSON numbers and booleans (true reads as 1).
std::optional<double> number(const json& plan, const char* key) {
  auto it = plan.find(key);
  if (it == plan.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number()) return it->get<double>();
  return std::nullopt;
}

}  // namespace

int heldCycles(double cycles) {
  const double whole = std::isnan(cycles) ? 1 : std::trunc(cycles);
  return whole < 1 ? 1 : whole > maxCycles ? maxCycles : int(whole);
}

std::optional<Values> read(std::string_view text) {
  auto parsed = JsonDecode::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& plan = *parsed;
  static const char* const keys[] = {"start", "end", "reverse", "loopFade", "mirror", "seamFromEnd", "cycles", "loop"};
  for (const char* key : keys) {
    if (auto value = number(plan, key); value && !std::isfinite(*value)) return std::nullopt;
  }
  auto start = number(plan, "start");
  auto end = number(plan, "end");
  if (!start || !end || !(*end - *start > 0.01)) return std::nullopt;

  Values values;
  values.start = *start;
  values.end = *end;
  values.reverse = number(plan, "reverse").value_or(0) != 0;
  values.loopFade = number(plan, "loopFade").value_or(0);
  values.mirror = number(plan, "mirror").value_or(0) != 0;
  values.seamFromEnd = number(plan, "seamFromEnd").value_or(0) != 0;
  values.cycles = heldCycles(number(plan, "cycles").value_or(1));
  values.loop = number(plan, "loop").value_or(0) != 0;
  return values;
}

Sources Sources::gather(const PreviewPlayer& player, std::vector<FXOfflineRenderer::Slot> exportSlots,
                        const AppSettings& settings) {
  Sources sources;
  sources.fadeIn = player.fadeInSeconds;
  sources.fadeOut = player.fadeOutSeconds;
  sources.fadeInShape = player.fadeInShape;
  sources.fadeOutShape = player.fadeOutShape;
  sources.pitchCents = player.pitchCents;
  sources.gainDb = player.gainDb;
  sources.eq = player.eq;
  sources.fxSnapshot = player.fxSnapshot();
  sources.fadeCurve = player.fadeCurvePoints;
  sources.fxSlots = std::move(exportSlots);
  sources.fxTail = settings.fxTailEnabled;
  sources.naming = settings.exportNaming;
  sources.bitDepth = settings.exportBitDepth;
  sources.sampleRate = settings.exportSampleRate;
  sources.compositionFadeIn = settings.compositionFadeInSeconds;
  sources.compositionFadeOut = settings.compositionFadeOutSeconds;
  return sources;
}

std::optional<SelectionExportJob> selectionExportJob(std::string_view planText, const std::string& sourceURL,
                                                     const Sources& sources) {
  auto plan = read(planText);
  if (!plan) return std::nullopt;
  return selectionExportJob(*plan, sourceURL, sources);
}

SelectionExportJob selectionExportJob(const Values& plan, const std::string& sourceURL, const Sources& sources) {
  SelectionExportJob job;
  job.sourceURL = sourceURL;
  job.startSeconds = plan.start;
  job.endSeconds = plan.end;
  job.reverse = plan.reverse;
  job.loopFade = plan.loopFade;
  job.mirror = plan.mirror;
  job.seamFromEnd = plan.seamFromEnd;
  sources.copyInto(job);
  job.curve = SelectionExportJob::exportCurve(sources.fadeCurve, plan.start, plan.end, plan.reverse);
  job.cycles = plan.cycles;
  job.loopContext = plan.loop;
  return job;
}

}  // namespace ExportPlan
