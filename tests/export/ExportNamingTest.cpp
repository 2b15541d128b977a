/*
 * Covers the text and file handling that give an export its identity. Labels, suffixes and
 * descriptions are computed from a job alone, prettyExportURL moves a finished render to a
 * readable name, and stampExportBext writes the description and history into a WAV. The last two
 * work on real files in a temporary folder. When a move or a stamp is not possible, the render
 * must stay usable: it keeps its path or its exact bytes.
 */
#include "export/ExportNaming.h"

#include "platform/files/FileIO.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "render/BextWriter.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

// The source path is only used for its file name, so no such file has to exist.
SelectionExportJob selection(double start, double end) {
  SelectionExportJob job;
  job.sourceURL = "/sounds/Kick 01.wav";
  job.startSeconds = start;
  job.endSeconds = end;
  job.naming = "suffix";
  return job;
}

// Writes a short sound that carries no fields of its own, replacing a file already there.
std::string wav(const TempFolder& folder, const std::string& name) {
  std::string path = folder.file(name);
  AudioFixtures::write(path, AudioFixtures::testSignal(1, 64));
  return path;
}

}  // namespace

// The unit is chosen before rounding: 59.96 is below 60 and so prints as 60.0s, not 1m00s. From 60
// on, the value is rounded to whole seconds and then split, so 89.5 becomes 90 and prints as
// 1m30s. Hours are not split off, which makes 3599.6 print as 60m00s.
TEST(ExportNaming, RangeLabels) {
  const struct {
    double start, end;
    const char* label;
  } cases[] = {
      {0.5, 2.34, "0.5s\u20132.3s"},    {0, 75.4, "0.0s\u20131m15s"},        {59.96, 61, "60.0s\u20131m01s"},
      {89.5, 60.4, "1m30s\u20131m00s"}, {600, 3599.6, "10m00s\u201360m00s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportNaming::rangeLabel(c.start, c.end), c.label);
}

// Suffix and description follow separate rules. An override beats even the original naming,
// reversing or looping replaces the range in the suffix, and a loop context or processing shows up
// in the description only.
TEST(ExportNaming, SelectionSuffixesAndDescriptions) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(SelectionExportJob&);
    std::optional<std::string> suffix;
    std::vector<std::string> description;  // after the first part
  };
  const Case cases[] = {
      {"plain", [](SelectionExportJob&) {}, "0.5s\u20132.3s", {}},
      {"original", [](SelectionExportJob& j) { j.naming = "original"; }, std::nullopt, {}},
      {"override wins",
       [](SelectionExportJob& j) {
         j.naming = "original";
         j.suffixOverride = "lead-in";
       },
       "lead-in",
       {}},
      {"reverse", [](SelectionExportJob& j) { j.reverse = true; }, "reverse loop", {"reverse loop"}},
      {"reverse x3",
       [](SelectionExportJob& j) {
         j.reverse = true;
         j.cycles = 3;
       },
       "reverse loop \u00d73",
       {"reverse loop", "\u00d73"}},
      {"crossfaded loop", [](SelectionExportJob& j) { j.loopFade = 0.2; }, "loop", {"seamless loop"}},
      {"four cycles", [](SelectionExportJob& j) { j.cycles = 4; }, "loop \u00d74", {"seamless loop", "\u00d74"}},
      {"loop context", [](SelectionExportJob& j) { j.loopContext = true; }, "0.5s\u20132.3s", {"loop"}},
      {"processing",
       [](SelectionExportJob& j) {
         j.pitchCents = 700;
         j.gainDb = -3;
         // The slots differ in their bypass flag, yet both are counted.
         j.fxSlots = {{"a", std::nullopt, true, nullptr}, {"b", std::nullopt, false, nullptr}};
       },
       "0.5s\u20132.3s",
       {"pitch +700 ct", "gain -3.0 dB", "FX 2 slot(s)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = selection(0.5, 2.34);
    c.change(job);
    EXPECT_EQ(ExportNaming::selectionSuffix(job), c.suffix);
    // The first part names the source and range in every case, even where the suffix says
    // something else.
    std::vector<std::string> expected = {"TAMBRELIX export of Kick 01.wav 0.5s\u20132.3s"};
    expected.insert(expected.end(), c.description.begin(), c.description.end());
    // The cycle count is passed separately from the job and is kept at 1 or more here.
    EXPECT_EQ(ExportNaming::selectionDescription(job, std::max(job.cycles, 1)), expected);
  }
}

TEST(ExportNaming, PrettyNamesInAFreshFolder) {
  TempFolder folder;
  std::string first =
      ExportNaming::prettyExportURL(folder.write("r1.wav", "a"), "Kick 01", std::string("loop \u00d74"));
  EXPECT_EQ(Paths::lastComponent(first), "Kick 01 \u2014 loop \u00d74.wav");
  std::string parent = Paths::lastComponent(Paths::parent(first));
  EXPECT_EQ(parent.size(), 10u);
  // The folder name is two leading characters followed by eight lowercase hex digits; the search
  // starts after the first two.
  EXPECT_EQ(parent.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  // The new folder is made next to the render, so the file stays under the same parent folder.
  EXPECT_EQ(Paths::parent(Paths::parent(first)), folder.path());
  EXPECT_TRUE(ExportNaming::isOwnExportFolder(Paths::parent(first)));

  // A render without an extension still ends up as .wav, and without a suffix the dash is left out
  // too.
  std::string bare = ExportNaming::prettyExportURL(folder.write("render", "a"), "Pad", std::nullopt);
  EXPECT_EQ(Paths::lastComponent(bare), "Pad.wav");
}

TEST(ExportNaming, ARenderThatCannotMoveKeepsItsLocation) {
  if (FileStatus::isSuperuser()) GTEST_SKIP() << "permissions do not bind the superuser";
  // A folder that takes no new entries: no "x-" folder, so the names are tried beside the render.
  TempFolder folder;
  std::string render = folder.write("render.wav", "c");
  // FileIO's writing calls return an error, so a false result means success. Taking Pad.wav forces
  // the search on to numbered names.
  ASSERT_FALSE(FileIO::writeAtomically(folder.file("Pad.wav"), ""));
  ASSERT_TRUE(FileStatus::setPermissions(folder.path(), 0555));
  EXPECT_EQ(ExportNaming::prettyExportURL(render, "Pad", std::nullopt), render);  // the move fails

  // The folder has to be writable again while the remaining names are filled in. Pad.wav and the
  // numbers 2 to 200 make 200 taken names.
  ASSERT_TRUE(FileStatus::setPermissions(folder.path(), 0755));
  for (int n = 2; n <= 200; ++n)
    ASSERT_FALSE(FileIO::writeAtomically(folder.file("Pad " + std::to_string(n) + ".wav"), ""));
  ASSERT_TRUE(FileStatus::setPermissions(folder.path(), 0555));
  EXPECT_EQ(ExportNaming::prettyExportURL(render, "Pad", std::nullopt), render);  // all 200 names taken
  // Write permission is restored so that the folder's entries can be deleted afterwards.
  FileStatus::setPermissions(folder.path(), 0755);
  EXPECT_TRUE(FileIO::exists(render));
}

// A source without fields gives the export default ones. A source with fields passes them on, even
// its empty originator, and its coding history is kept with the export's line added after it.
TEST(ExportNaming, StampCarriesTheSourceFieldsAndSkipsWhatIsNotWav) {
  TempFolder folder;
  std::string plainSource = wav(folder, "plain.wav");
  std::string stampedSource = folder.file("stamped.wav");
  BextWriter::writeWaveFile(plainSource, {"src", "", "Ref", "A=PCM\r\n"}, stampedSource);

  std::string out = wav(folder, "out.wav");
  ExportNaming::stampExportBext(out, plainSource, {"one", "two"});
  EXPECT_EQ(BextWriter::existingFieldsOfFile(out),
            (BextWriter::Fields{"one \u00b7 two", "TAMBRELIX", "", "A=PCM,F=export,T=TAMBRELIX\r\n"}));

  // The extension is matched without regard to case.
  std::string upper = wav(folder, "OUT2.WAV");
  ExportNaming::stampExportBext(upper, stampedSource, {"x"});
  EXPECT_EQ(BextWriter::existingFieldsOfFile(upper),
            (BextWriter::Fields{"x", "", "Ref", "A=PCM\r\nA=PCM,F=export,T=TAMBRELIX\r\n"}));

  std::string aiff = folder.file("out.aif");
  AudioFixtures::write(aiff, AudioFixtures::testSignal(1, 64), 44100, AudioFileType::aiff);
  auto before = FileIO::read(aiff);
  ExportNaming::stampExportBext(aiff, plainSource, {"x"});
  EXPECT_EQ(FileIO::read(aiff), before);

  // The extension alone is not enough: content that is no RIFF file must come through byte for
  // byte.
  std::string notRiff = folder.write("fake.wav", "not a wave file at all");
  ExportNaming::stampExportBext(notRiff, plainSource, {"x"});
  EXPECT_EQ(FileIO::read(notRiff), "not a wave file at all");
  auto names = FileIO::list(folder.path());
  ASSERT_TRUE(names);
  // Stamping must not leave temporary files with this prefix behind, not even after the attempts
  // that were skipped.
  for (const auto& name : *names) EXPECT_NE(name.rfind(".bext-", 0), 0u) << name;
}

// The limit counts bytes, not characters. In the last case 249 letters and a two-byte character
// make 251 bytes, so the cut at 250 splits that character, and the stray half is replaced by
// U+FFFD.
TEST(ExportNaming, DescriptionIsCutAt250BytesWithRepair) {
  TempFolder folder;
  std::string source = wav(folder, "s.wav");
  const struct {
    std::string text;
    std::string kept;
  } cases[] = {
      {std::string(250, 'a'), std::string(250, 'a')},
      {std::string(251, 'a'), std::string(250, 'a')},
      {std::string(249, 'a') + "\u00e9", std::string(249, 'a') + "\ufffd"},
  };
  for (const auto& c : cases) {
    std::string out = wav(folder, "cut.wav");
    ExportNaming::stampExportBext(out, source, {c.text});
    auto fields = BextWriter::existingFieldsOfFile(out);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->description, c.kept);
  }
}
