/*
 * Plays a generated tone's file through a real preview player, renames the folder under it and
 * checks that the player both names the new path and can still read from it. The evidence of
 * reading is the mirrored loop seam: it is built once before the rename and again after it, and a
 * crossfade longer than 0.1 s counts as built. The order is load, seam, rename on disk,
 * relocateSource, new seam. A second player then gets a move that doesn't concern its folder and
 * must keep its path.
 */
#include "probes/ProjectRenameProbePlayer.h"

#include "audition/PreviewPlayer.h"
#include "platform/files/FileIO.h"
#include "probes/PreviewUnloadProbe.h"
#include "probes/ProbeAudio.h"
#include "probes/support/ProbeSupport.h"
#include "projects/ProjectRename.h"

namespace ProjectRenameProbe {

namespace {

PreviewPlayer::LoopRequest mirrorLoop(double start, double end) {
  PreviewPlayer::LoopRequest request;
  request.enabled = true;
  request.regionStart = start;
  request.regionEnd = end;
  request.allowArm = true;
  request.mirror = true;
  return request;
}

PreviewPlayer::LoopRequest loopOff() {
  PreviewPlayer::LoopRequest request;
  request.allowArm = true;
  return request;
}

bool isAt(const std::optional<std::string>& url, const std::string& path) { return url && *url == path; }

}  // namespace

// The preview-unload probe writes the very same tone.
void writeSine(const std::string& path, double seconds) { PreviewUnloadProbe::writeSine(path, seconds); }

void playerSection(const std::string& root, const std::function<void(bool, const std::string&)>& check) {
  const auto shortest = ProbeSupport::decimalText;
  ProbeSupport::line("L: ladattu raita (oikea PreviewPlayer, hiljaa)");
  const std::string show = root + "/L/Show", showTwo = root + "/L/Show Two";
  const std::string tone = show + "/Tone.wav", toneNew = showTwo + "/Tone.wav";
  const std::string other = root + "/L/Other", otherTone = other + "/Tone.wav";
  const std::string elsewhere = root + "/L/Elsewhere";
  ProbeSupport::require(FileIO::createDirectories(show));
  try {
    writeSine(tone, 6.0);
  } catch (const std::exception& e) {
    check(false, std::string("WAV-kirjoitus: ") + e.what());
    return;
  }
  PreviewPlayer player = ProbeAudio::player();
  // Silenced before load, so the probe stays quiet whatever the loop requests do.
  player.setVolume(0);
  player.applyFadeEnvelope();
  if (!player.load(tone, false)) {
    check(false, "tiedosto ei aukea");
    return;
  }
  player.setLoop(mirrorLoop(1.0, 3.0));
  double before = player.lastLoopCrossfadeSeconds;
  check(before > 0.1, "kontrolli: peilisauma rakentuu ennen nime\xc3\xa4mist\xc3\xa4 (" + shortest(before) + " s)");
  player.setLoop(loopOff());

  auto failure = ProjectRename::renameOnDisk(show, showTwo);
  check(!failure && FileIO::exists(toneNew), "kansio nimetty levyll\xc3\xa4");
  player.relocateSource(show, showTwo);
  check(isAt(player.currentURL, toneNew) && isAt(player.sourceURL, toneNew),
        "PreviewPlayer: currentURL ja sourceURL seuraavat");
  // The tone is 6.0 s long; the limit of 5.9 leaves room for rounding.
  double duration = player.fullFileDuration();
  check(duration > 5.9, "toisto-olio ennallaan (kesto " + shortest(duration) + " s)");
  // Another region than the 1.0 to 3.0 used before the rename, still inside the 6 s tone, so this
  // seam is asked for anew.
  player.setLoop(mirrorLoop(1.5, 3.5));
  double after = player.lastLoopCrossfadeSeconds;
  check(after > 0.1,
        "nime\xc3\xa4misen J\xc3\x84LKEEN peilisauma rakentuu yh\xc3\xa4 (soitin avasi tiedoston uudelta polulta: " +
            shortest(after) + " s)");
  player.setLoop(loopOff());

  ProbeSupport::require(FileIO::createDirectories(other));
  try {
    writeSine(otherTone, 2.0);
  } catch (const std::exception&) {
  }
  PreviewPlayer player2 = ProbeAudio::player();
  player2.setVolume(0);
  player2.applyFadeEnvelope();
  player2.load(otherTone, false);
  // The loaded file is L/Other/Tone.wav, which doesn't lie under L/Show Two, so neither of its
  // URLs may change.
  player2.relocateSource(showTwo, elsewhere);
  check(isAt(player2.currentURL, otherTone) && isAt(player2.sourceURL, otherTone), "muun kansion raita ei siirry");
}

}  // namespace ProjectRenameProbe
