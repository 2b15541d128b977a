/*
 * Checks that a MixClips changed by replacing, removing and appending reads the same as a plain
 * vector given the same edits. Each case holds a starting vector and a row of changes, and a
 * change edits both lists at once. After each one, expectSame compares the pair by size,
 * iteration, index and id, then compares the copies taken before the change, so an edit reaching
 * into storage the old list still uses would show.
 */
#include "compose/MixClips.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

MixTrack clipCalled(const std::string& id, bool soloed = false) {
  MixTrack track;
  track.id = id;
  track.path = "/sounds/" + id + ".wav";
  track.soloed = soloed;
  return track;
}

std::vector<MixTrack> clipsCalled(int count, const std::string& prefix) {
  std::vector<MixTrack> tracks;
  for (int i = 0; i < count; ++i) tracks.push_back(clipCalled(prefix + std::to_string(i)));
  return tracks;
}

// The list read every way it can be read: in order, by index and by id, as a plain list would.
void expectSame(const MixClips& clips, const std::vector<MixTrack>& model) {
  ASSERT_EQ(clips.size(), model.size());
  EXPECT_EQ(clips.toVector(), model);
  std::vector<MixTrack> walked(clips.begin(), clips.end());
  EXPECT_EQ(walked, model);
  bool soloed = false;
  std::map<std::string, size_t> firstOf;
  for (size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(clips[i], model[i]) << i;
    // emplace leaves a key that is already there alone, so the map holds the first index of each
    // id, which is what find must give. With "d5" at 5 and 290 the answer is 5; once index 5 is
    // removed it is 289.
    firstOf.emplace(model[i].id, i);
    EXPECT_EQ(clips.find(model[i].id), firstOf[model[i].id]) << model[i].id;
    soloed = soloed || model[i].soloed;
  }
  EXPECT_EQ(clips.anySoloed(), soloed);
  EXPECT_EQ(clips.find("nobody"), std::nullopt);
}

// Changes across the pieces a long list is kept in (their edges, a piece emptied, a full last
// piece), each checked against a plain list given the same change, while the list changed from
// stays as it was.
TEST(MixClips, ChangesReadAsAPlainListAndLeaveTheOldListAsItWas) {
  using Change = std::function<void(MixClips&, std::vector<MixTrack>&)>;
  auto replacing = [](size_t at, MixTrack track) -> Change {
    return [at, track](MixClips& clips, std::vector<MixTrack>& model) {
      clips = clips.replacing(at, track);
      model[at] = track;
    };
  };
  auto removing = [](size_t at) -> Change {
    return [at](MixClips& clips, std::vector<MixTrack>& model) {
      clips = clips.removing(at);
      model.erase(model.begin() + std::ptrdiff_t(at));
    };
  };
  auto appending = [](MixTrack track) -> Change {
    return [track](MixClips& clips, std::vector<MixTrack>& model) {
      clips = clips.appending(track);
      model.push_back(track);
    };
  };
  struct Case {
    const char* name;
    std::vector<MixTrack> start;
    std::vector<Change> changes;
  };
  // The later clips slide down after each removal, so taking out index 256 again and again removes
  // e256 to e511. e512 then sits at 256 and is the one replaced, with 444 of the 700 clips left.
  std::vector<Change> emptyingOnePiece;
  for (int i = 0; i < 256; ++i) emptyingOnePiece.push_back(removing(256));
  emptyingOnePiece.push_back(replacing(256, clipCalled("after", true)));
  // In the case that starts with 512 clips, the append makes 513, the first removal at 511 takes
  // f511, and the second takes "g", which has moved into its place.
  const Case cases[] = {
      {"an empty list grows", {}, {appending(clipCalled("a")), appending(clipCalled("b", true))}},
      {"the edges of the pieces",
       clipsCalled(600, "c"),
       {replacing(0, clipCalled("first")), replacing(255, clipCalled("edge", true)), replacing(256, clipCalled("next")),
        replacing(599, clipCalled("last")), removing(255), removing(0), appending(clipCalled("end"))}},
      {"a piece emptied", clipsCalled(700, "e"), emptyingOnePiece},
      {"a full last piece", clipsCalled(512, "f"), {appending(clipCalled("g")), removing(511), removing(511)}},
      {"one id twice, in two pieces",
       clipsCalled(300, "d"),
       {replacing(290, clipCalled("d5")), removing(5), replacing(3, clipCalled("d290"))}},
      {"every clip removed", clipsCalled(3, "h"), {removing(1), removing(0), removing(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixClips clips(c.start);
    std::vector<MixTrack> model = c.start;
    for (const auto& change : c.changes) {
      // Both copies must be taken before the change runs, because it assigns over clips and edits
      // model in place.
      const MixClips before = clips;
      const auto beforeModel = model;
      change(clips, model);
      expectSame(clips, model);
      expectSame(before, beforeModel);
      EXPECT_FALSE(clips.sameAs(before));
    }
  }
}

}  // namespace
