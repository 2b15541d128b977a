// The project sub-tests of the effect null test: the whole-file copy into a project with its
// composition, and the refusal of project names that leave their parent folder.
#include "bridge/NativeBridge.h"
#include "fx/FXChain.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "probes/FXNullTest.h"
#include "probes/ProbeAudio.h"
#include "probes/support/ProbeSupport.h"
#include "probes/support/ProjectCopyProbe.h"
#include "projects/ProjectStore.h"
#include "state/AllowedRoots.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

namespace FXNullTest {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

// A failed read is no error here: it only makes the comparison false.
bool sameBytes(const std::string& file, const std::string& bytes) {
  auto read = FileIO::read(file);
  return read && *read == bytes;
}

// The old bake at +800 cents through the reverb starts later and differs from its source.
bool compareWithLegacyBake(const std::string& source, const std::string& sourceBytes, const std::string& reverb) {
  const auto src = ProjectCopyProbe::read(source);
  const double duration = double(src.frames()) / src.sampleRate;
  SelectionRenderPipeline::Context context;
  context.normalizeExports = NativeBridge::normalizeExportsEnabled;
  context.paramCurves = ProbeAudio::fxChain().paramCurves();
  const std::string baked =
      ProjectCopyProbe::legacyBake(source, 800, {{reverb, std::nullopt, false, nullptr}}, duration, {}, context);
  const int64_t zeros = std::max<int64_t>(
      0, ProjectCopyProbe::leadingZeros(ProjectCopyProbe::read(baked)) - ProjectCopyProbe::leadingZeros(src));
  const bool identical = sameBytes(baked, sourceBytes);
  const bool pass = zeros > 0 && !identical;
  std::printf(
      "project copy A/B: VANHA renderointi (pitch +800 + AUMatrixReverb): alku nollia %lld kehysta (%.1f ms), "
      "tavuidentti lahteeseen %s - uusi kopio on identtinen  %s\n",
      (long long)zeros, double(zeros) / src.sampleRate * 1000, identical ? "kylla" : "EI", pass ? "PASS" : "FAIL");
  return pass;
}

bool projectCopy(const std::string& source, const std::string& folder, const std::optional<std::string>& reverb) {
  writeSineWave(source, 48000, 330, 2.0, 0.5f, 2);
  if (auto failure = FileIO::createDirectories(folder)) throw std::runtime_error(*failure);

  TrackComposition composition;
  composition.loopOn = true;
  composition.pitchCents = 800;
  composition.fxMode = "insert";
  composition.fxLevel = 1.0;
  std::map<std::string, TrackComposition> compositions{{source, composition}};
  auto copy = [&](const std::string& from) {
    return ProjectCopyProbe::copyWithCompositions(from, folder, compositions);
  };
  auto holds = [&compositions](const std::string& path, const TrackComposition& expected) {
    auto found = compositions.find(path);
    return found != compositions.end() && found->second == expected;
  };

  const auto first = copy(source);
  const auto sourceBytes = FileIO::read(source);
  if (!sourceBytes) throw std::runtime_error("cannot read " + Paths::lastComponent(source));
  const bool identical = first.created && sameBytes(*first.created, *sourceBytes);
  const bool followed =
      first.created && holds(*first.created, composition) && holds(source, composition) && first.compositionCopied;

  const auto second = copy(source);
  const bool secondName = second.created && first.created &&
                          Paths::lastComponent(*second.created) == "tambrelix-projcopy-src 2.wav" &&
                          Paths::lastComponent(*first.created) == "tambrelix-projcopy-src.wav";

  const bool alreadyThere = first.created && !copy(*first.created).created;

  compositions[source] = TrackComposition{};
  const auto fourth = copy(source);
  const bool emptyStaysBehind = !fourth.compositionCopied && fourth.created && !compositions.contains(*fourth.created);

  const std::string stale = Paths::join(folder, "tambrelix-projcopy-src 4.wav");
  TrackComposition orphan;
  orphan.pitchCents = 300;
  compositions[stale] = orphan;
  const auto fifth = copy(source);
  const bool orphanDropped =
      fifth.created && *fifth.created == stale && !compositions.contains(stale) && !fifth.compositionCopied;
  std::printf("project copy: orpo kompositio ei periydy %s\n", flag(orphanDropped));

  const bool copies = identical && followed && secondName && alreadyThere && emptyStaysBehind && orphanDropped;
  std::printf(
      "project copy: tavuidentti %s  kompositio seurasi %s  \" 2\"-nimi %s  alreadyThere %s  tyhja kompositio ei "
      "kopioidu %s  %s\n",
      flag(identical), flag(followed), flag(secondName), flag(alreadyThere), flag(emptyStaysBehind),
      copies ? "PASS" : "FAIL");
  const bool ab = !reverb || compareWithLegacyBake(source, *sourceBytes, *reverb);
  return copies && ab;
}

}  // namespace

bool runProjectCopyTest(const std::optional<std::string>& reverbIdentifier) {
  std::string source, folder;
  bool passed = false;
  try {
    source = temporaryFile("tambrelix-projcopy-src.wav");
    folder = temporaryFile("tambrelix-projcopy-" + Uuid::make().substr(0, 8));
    passed = projectCopy(source, folder, reverbIdentifier);
  } catch (const std::exception& error) {
    std::printf("project copy: FAIL (%s)\n", error.what());
  }
  if (!source.empty()) FileIO::removeFile(source).ignore("clean-up of the probe's temporary files");
  if (!folder.empty()) FileIO::removeTree(folder).ignore("clean-up of the probe's temporary files");
  return passed;
}

bool runProjectPathTraversalTest() {
  std::string work;
  try {
    work = temporaryFile("tambrelix-pathtraversal-test-" + Uuid::make().substr(0, 8));
  } catch (const std::exception& error) {
    std::printf("    project path traversal: FAIL (%s)\n", error.what());
    return false;
  }
  const std::string parent = Paths::join(work, "allowed-parent");
  const std::string outside = Paths::join(work, "OUTSIDE");
  ProbeSupport::require(FileIO::createDirectories(parent));
  ProbeSupport::require(FileIO::createDirectories(outside));

  bool passed = true;
  const char* const malicious[] = {"../escaped", "../../OUTSIDE/escaped", "..", ".", "a/b", "/etc"};
  for (const char* name : malicious)
    if (ProjectStore::safeChildURL(name, parent)) {
      std::printf("    project path traversal: FAIL (name '%s' was NOT rejected)\n", name);
      passed = false;
    }
  ProjectStore::safeChildURL("../OUTSIDE/should-not-exist", parent);
  if (FileIO::existsNoFollow(Paths::join(outside, "should-not-exist"))) {
    std::printf("    project path traversal: FAIL (escaped directory exists on disk)\n");
    passed = false;
  }
  const std::string legitimate = "Hamlet - Act II";
  if (ProjectStore::safeChildURL(legitimate, parent) != Paths::join(parent, legitimate)) {
    std::printf("    project path traversal: FAIL (legitimate name was rejected)\n");
    passed = false;
  } else {
    std::printf("    project path traversal: %zu malicious names rejected, legitimate name accepted  %s\n",
                sizeof malicious / sizeof *malicious, passed ? "PASS" : "FAIL");
  }
  FileIO::removeTree(work).ignore("clean-up of the probe's temporary files");
  return passed;
}

}  // namespace FXNullTest
