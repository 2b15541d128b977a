/*
 * Checks how a plan arrives as JSON text and turns into a job. ExportPlan::read gives either a
 * full set of values or nothing, and selectionExportJob combines those values with the state
 * gathered in Sources. The last tests cover what follows from a job: its curve shifted into export
 * time, and the separate lead-in job made for a crossfaded loop.
 */
#include "export/ExportPlan.h"

#include <gtest/gtest.h>

namespace {

// An empty expected value means that the text must be refused as a whole.
struct PlanCase {
  const char* text;
  std::optional<ExportPlan::Values> expected;
};

// Leaves the other fields at their defaults, so comparing against it also proves that reading did
// not touch them.
ExportPlan::Values values(double start, double end) {
  ExportPlan::Values v;
  v.start = start;
  v.end = end;
  return v;
}

// Takes the values by copy and returns the changed copy, which lets a table row state its
// difference inside one expression.
template <class Change>
ExportPlan::Values with(ExportPlan::Values v, Change change) {
  change(v);
  return v;
}

}  // namespace

// Start and end are strict: both must be there, be a number or a boolean, and lie far enough
// apart, with 0.005 s refused and 0.02 s accepted. Options are lenient: a wrong type or a cycle
// count below 1 leaves the default. A number too large for a double refuses the plan even in an
// option. Finite cycle counts are cut to whole numbers and capped, including 18446744073709551615,
// which no signed 64-bit integer can hold.
TEST(ExportPlan, ReadsLooselyAndRefusesWhatCannotBeAJob) {
  const PlanCase cases[] = {
      {R"({"start": 1.0, "end": 1.005})", std::nullopt},
      {R"({"start": 1.0, "end": 1.02})", values(1.0, 1.02)},
      {R"({"start": 2, "end": 1})", std::nullopt},
      {R"({"end": 3})", std::nullopt},
      {R"({"start": 0})", std::nullopt},
      {R"({"start": "1.0", "end": 3})", std::nullopt},
      {R"({"start": null, "end": 3})", std::nullopt},
      {R"({"start": false, "end": true})", values(0, 1)},
      {R"([1, 2])", std::nullopt},
      {R"("plan")", std::nullopt},
      {R"({"start": 1, "end": )", std::nullopt},
      {"", std::nullopt},
      {R"({"start": 0, "end": 1e999})", std::nullopt},
      {R"({"start": -1e999, "end": 1})", std::nullopt},
      {R"({"start": 0, "end": 1, "loopFade": 1e400})", std::nullopt},
      {R"({"start": 0, "end": 1, "cycles": -1e999})", std::nullopt},
      {R"({"start": 0, "end": 1, "reverse": "true"})", values(0, 1)},
      {R"({"start": 0, "end": 1, "reverse": 2, "mirror": true, "seamFromEnd": 0.5})",
       with(values(0, 1), [](auto& v) { v.reverse = v.mirror = v.seamFromEnd = true; })},
      {R"({"start": 0, "end": 1, "loopFade": 0.25, "other": "x"})",
       with(values(0, 1), [](auto& v) { v.loopFade = 0.25; })},
      {R"({"start": 0, "end": 1, "cycles": 0})", values(0, 1)},
      {R"({"start": 0, "end": 1, "cycles": -3})", values(0, 1)},
      {R"({"start": 0, "end": 1, "cycles": 2.9})", with(values(0, 1), [](auto& v) { v.cycles = 2; })},
      {R"({"start": 0, "end": 1, "cycles": [4]})", values(0, 1)},
      {R"({"start": 0, "end": 1, "cycles": 1e12})",
       with(values(0, 1), [](auto& v) { v.cycles = ExportPlan::maxCycles; })},
      {R"({"start": 0, "end": 1, "cycles": 18446744073709551615})",
       with(values(0, 1), [](auto& v) { v.cycles = ExportPlan::maxCycles; })},
      {R"({"start": 0, "end": 1, "loop": true})", with(values(0, 1), [](auto& v) { v.loop = true; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExportPlan::read(c.text), c.expected);
  }
  // Nesting deeper than any plan needs is refused before a value is built, even under an unknown key.
  std::string deep = R"({"start": 0, "end": 1, "x": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // Start and end are valid here and the brackets balance, so only the depth can cause the
  // refusal.
  EXPECT_EQ(ExportPlan::read(deep), std::nullopt);
}

// Curve points come in source time and leave relative to the start of the export: with a start of
// 0.5, the point at 1.0 moves to 0.5 and the one at 3.0 to 2.5, while their values stay.
TEST(ExportPlan, JobTakesTheGatheredStateAndTheCurveInExportTime) {
  ExportPlan::Sources sources;
  sources.fadeIn = 0.2;
  sources.pitchCents = 700;
  sources.gainDb = -3;
  sources.fadeCurve = std::vector<CurvePoint>{{1.0, 0.5}, {3.0, 1.0}};
  sources.fxSlots = {FXOfflineRenderer::Slot{"a.b.c", std::nullopt, true, nullptr}};
  sources.naming = "original";
  sources.bitDepth = "float32";
  sources.sampleRate = 48000;
  auto job =
      ExportPlan::selectionExportJob(R"({"start": 0.5, "end": 4.0, "cycles": 3, "loop": 1})", "/s/a.wav", sources);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->sourceURL, "/s/a.wav");
  EXPECT_EQ(job->cycles, 3);
  // The plan gives loop as the number 1, which counts as true.
  EXPECT_TRUE(job->loopContext);
  EXPECT_FALSE(job->skipVerify);
  EXPECT_FALSE(job->suffixOverride);
  EXPECT_EQ(job->curve, (std::vector<CurvePoint>{{0.5, 0.5}, {2.5, 1.0}}));
  EXPECT_EQ(job->pitchCents, 700);
  EXPECT_EQ(job->fxSlots.size(), 1u);
  EXPECT_EQ(job->naming, "original");
  EXPECT_EQ(job->sampleRate, 48000);
  // A plan that cannot be read gives no job, however complete the sources are.
  EXPECT_FALSE(ExportPlan::selectionExportJob(R"({"start": 1})", "/s/a.wav", sources));
}

// One point describes no course over time, so it is treated like no curve at all.
TEST(SelectionExportJob, ExportCurveNeedsTwoPoints) {
  EXPECT_FALSE(SelectionExportJob::exportCurve(std::nullopt, 0, 1, false));
  EXPECT_FALSE(SelectionExportJob::exportCurve(std::vector<CurvePoint>{{1, 1}}, 0, 1, false));
  auto mirrored = SelectionExportJob::exportCurve(std::vector<CurvePoint>{{1, 0.5}, {2, 1}}, 1, 3, true);
  ASSERT_TRUE(mirrored);
  // A mirrored export starts with its forward pass, so the first point is still the one at the
  // range's start.
  EXPECT_EQ(mirrored->front(), (CurvePoint{0, 0.5}));
}

// The lead-in is the sound from 0 up to the loop's start, to be played once before it. It keeps
// what shapes the tone, such as pitch, but drops what belongs to the loop or its ending: cycles,
// tail, fade-out, curve and loop context.
TEST(SelectionExportJob, LeadInOnlyBeforeACrossfadedLoopInsideTheSound) {
  SelectionExportJob loop;
  loop.sourceURL = "/s/a.wav";
  loop.startSeconds = 3.0;
  loop.endSeconds = 5.0;
  loop.loopFade = 0.5;
  loop.cycles = 4;
  loop.fxTail = true;
  loop.fadeOut = 1;
  loop.pitchCents = 100;
  loop.curve = std::vector<CurvePoint>{{0, 1}, {1, 0}};
  loop.compositionFadeIn = 2;
  loop.loopContext = true;

  auto lead = SelectionExportJob::leadInJob(loop);
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->startSeconds, 0);
  EXPECT_EQ(lead->endSeconds, 3.0);
  EXPECT_EQ(lead->suffixOverride, "lead-in");
  EXPECT_EQ(lead->cycles, 1);
  EXPECT_FALSE(lead->fxTail);
  EXPECT_EQ(lead->fadeOut, 0);
  EXPECT_FALSE(lead->curve);
  EXPECT_EQ(lead->pitchCents, 100);
  EXPECT_EQ(lead->compositionFadeIn, 0);
  EXPECT_FALSE(lead->loopContext);
  EXPECT_FALSE(lead->isLoopBake());

  struct Case {
    const char* name;
    void (*change)(SelectionExportJob&);
  };
  // Each change alone is enough to rule out a lead-in. A start of 0.05 s leaves too little sound
  // before the loop, and the others turn it into something other than a plain crossfaded loop.
  const Case none[] = {
      {"start at 0.05", [](SelectionExportJob& j) { j.startSeconds = 0.05; }},
      {"reverse", [](SelectionExportJob& j) { j.reverse = true; }},
      {"mirror", [](SelectionExportJob& j) { j.mirror = true; }},
      {"seam from end", [](SelectionExportJob& j) { j.seamFromEnd = true; }},
      {"no crossfade", [](SelectionExportJob& j) { j.loopFade = 0; }},
  };
  for (const auto& c : none) {
    SCOPED_TRACE(c.name);
    // Works on a fresh copy, so that one case's change does not carry over into the next.
    SelectionExportJob job = loop;
    c.change(job);
    EXPECT_FALSE(SelectionExportJob::leadInJob(job));
  }
}
