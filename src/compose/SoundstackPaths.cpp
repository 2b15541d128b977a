/*
 * Updates the clip paths inside saved soundstacks after a file or folder has moved. Each
 * soundstack under the root is read, decoded, rebased and, if a path changed, written back whole.
 * A file that fails at one of these steps is skipped and the walk goes on, while an error of the
 * walk itself ends it with the count reached so far.
 */
#include "compose/SoundstackPaths.h"

#include "compose/SoundstackLibrary.h"
#include "platform/files/FileIO.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"
#include "state/PathRebase.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace SoundstackPaths {

int movePaths(const std::string& from, const std::string& to, const std::string& root) {
  const std::string top = root.empty() ? SoundstackLibrary::rootDirectory() : root;
  int rewritten = 0;
  std::error_code error;
  // Links are not followed: a soundstack outside the root is not ours to change.
  fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().extension() != ".soundstack") continue;
    const std::string file = it->path().string();
    if (FileIO::size(file).value_or(0) > 16 * 1024 * 1024) continue;
    auto content = FileIO::read(file);
    auto parsed = content ? JsonDecode::parse(*content) : std::nullopt;
    if (!parsed) continue;
    std::vector<MixTrack> tracks;
    try {
      tracks = MixTrack::arrayFromStoredJson(*parsed);
    } catch (const JsonDecode::DecodeError&) {
      continue;
    }
    bool moved = false;
    for (auto& track : tracks) {
      if (auto rebased = PathRebase::rebase(track.path, from, to)) {
        // A rebased path can equal the old one, as when from and to are the same, so only a real
        // difference marks the file.
        moved = moved || *rebased != track.path;
        track.path = *rebased;
      }
    }
    // Decoding may have clamped values or replaced ids; that alone does not cause a rewrite.
    if (!moved) continue;
    auto text = MixTrack::encodeArray(tracks);
    if (!text) continue;
    if (auto failure = FileIO::writeAtomically(file, *text)) {
      Log::writef("TAMBRELIX: soundstack %s not updated: %s", file.c_str(), failure->c_str());
      continue;
    }
    ++rewritten;
  }
  return rewritten;
}

}  // namespace SoundstackPaths
