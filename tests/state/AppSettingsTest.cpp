/*
 * Pins down how AppSettings is read from JSON, written back, merged and rewritten after a folder
 * moves. Decoding starts from the defaults, takes the keys that are present, pulls some numbers
 * into range and fails as a whole on a wrong type. Encoding must produce text that decodes to an
 * equal record, also for paths that are not UTF-8. Merging combines a record from the page with
 * the current one, and rebasing returns a changed copy, or nothing when no path changes.
 */
#include "state/AppSettings.h"

#include "platform/files/Folders.h"
#include "platform/formats/JsonDecode.h"

#include <gtest/gtest.h>
#include <functional>

using nlohmann::json;

namespace {

// Only a DecodeError becomes an empty result. Text that is not JSON at all throws a different
// exception, which escapes and fails the test, so a typing slip in a case cannot pass for a
// refused setting.
std::optional<AppSettings> decode(const std::string& text) {
  try {
    return AppSettings::fromJson(json::parse(text));
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
}

// These keys are left out of the encoded object while their fields are empty, not written as null.
// A new optional field needs an entry here to be covered by the encoding test.
const char* const optionalKeys[] = {"audioOutputDeviceUID",
                                    "templateSessionPath",
                                    "projectsRootPath",
                                    "transportOrder",
                                    "transportJumboPriority",
                                    "midiMappings",
                                    "keyboardShortcuts",
                                    "autoAdvance",
                                    "pitchMatchStopAfterMatch",
                                    "hoverHints",
                                    "compositionDefaultFadeIn",
                                    "compositionDefaultFadeOut",
                                    "fxTailDefault",
                                    "compositionDefaultFadeInOn",
                                    "compositionDefaultFadeOutOn",
                                    "compositionScope",
                                    "lastSelectedFile",
                                    "mixLoopRegion",
                                    "themeSwitchInTitlebar",
                                    "trackInfoOnWaveform",
                                    "updateDismissedStamp"};

}  // namespace

TEST(AppSettings, DecodingTakesPresentKeysAndFailsOnWrongTypes) {
  // Null values and unknown keys count as absent. Numbers outside a range are moved to its nearer
  // end and not refused: a loopAutoFadeMs of 50 becomes 20 and -3 becomes 0. A whole number may be
  // written as 4.0, while 2.5 in the same field fails the decode. One wrong element inside a list
  // or map is enough to fail the whole record.
  const struct {
    const char* text;
    std::function<bool(const AppSettings&)> check;  // nullptr: decoding fails
  } cases[] = {
      {"{}", [](const AppSettings& s) { return s == AppSettings(); }},
      {R"({"theme": "light"})",
       [](const AppSettings& s) {
         // Comparing with a default record that differs in one field also proves that no other
         // field was touched.
         AppSettings d;
         d.theme = "light";
         return s == d;
       }},
      {R"({"theme": null, "unknownKey": [1]})", [](const AppSettings& s) { return s == AppSettings(); }},
      {R"({"loopAutoFadeMs": 50})", [](const AppSettings& s) { return s.loopAutoFadeMs == 20; }},
      {R"({"loopAutoFadeMs": -3})", [](const AppSettings& s) { return s.loopAutoFadeMs == 0; }},
      {R"({"transportHaltFadeMs": 500})", [](const AppSettings& s) { return s.transportHaltFadeMs == 200; }},
      {R"({"loopMatchDefaultSeamPct": 30})", [](const AppSettings& s) { return s.loopMatchDefaultSeamPct == 25; }},
      {R"({"loopMatchAutoFadeMs": 21})", [](const AppSettings& s) { return s.loopMatchAutoFadeMs == 20; }},
      {"{}", [](const AppSettings& s) { return s.transportHaltFadeMs == 128; }},
      {R"({"recentSessionLimit": 4.0, "exportSampleRate": 48000})",
       [](const AppSettings& s) { return s.recentSessionLimit == 4 && s.exportSampleRate == 48000; }},
      {R"({"midiMappings": {"play": 64}, "tipsSeen": {"a": true}, "mixLoopRegion": {"start": 1.5}})",
       [](const AppSettings& s) {
         // The region is optional, so reading through it relies on the key having been decoded.
         return s.midiMappings == AppSettings::Object<int64_t>{{"play", 64}} && s.tipsSeen.at("a") &&
                s.mixLoopRegion->at("start") == 1.5;
       }},
      {R"({"sortReverse": "yes"})", nullptr},
      {R"({"recentSessionLimit": 2.5})", nullptr},
      {R"({"visibleColumns": ["a", 1]})", nullptr},
      {R"({"columnWidths": {"name": "wide"}})", nullptr},
      {R"({"midiMappings": {"play": 1.5}})", nullptr},
      {R"({"tipsSeen": {"a": 1}})", nullptr},
      {R"({"audioOutputDeviceUID": 7})", nullptr},
      {R"(["not", "an", "object"])", nullptr},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.text);
    // An empty std::function tests as false, which marks the cases where decoding must fail;
    // continuing keeps the missing result from being read.
    if (!c.check) {
      EXPECT_FALSE(decoded) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_TRUE(c.check(*decoded)) << c.text;
  }
}

TEST(AppSettings, RecentSessionsAreTidiedWhenDecoded) {
  std::string support = Folders::supportFolder();
  // Seven paths go in and two come out. The empty one, the recovery file in the support folder and
  // the template session are dropped. "/s/./a.tambrelix" is the same path as the first entry once
  // normalised, and the last entry repeats it. The survivors keep the order in which they first
  // appeared.
  json value = {{"templateSessionPath", "/elsewhere/Default.tambrelix"},
                {"recentSessionPaths",
                 {"/s/a.tambrelix", "", "/s/./a.tambrelix", support + "/recovery.tambrelix",
                  "/elsewhere/Default.tambrelix", "/s/b.tambrelix", "/s/a.tambrelix"}}};
  auto s = AppSettings::fromJson(value);
  EXPECT_EQ(s.recentSessionPaths, (std::vector<std::string>{"/s/a.tambrelix", "/s/b.tambrelix"}));
}

TEST(AppSettings, PathsThatAreNotUtf8SurviveTheStoredForm) {
  AppSettings s;
  // A hex escape takes in every hex digit that follows it, so the character after each one here
  // must not be such a digit.
  s.recentSessionPaths = {"/s/caf\xE9.tambrelix", "/s/plain.tambrelix"};
  s.templateSessionPath = "/t/\xA9.tambrelix";
  s.projectsRootPath = "/p/\xFF";
  s.exportDropFolderPath = "/e/\xE9t\xE9";
  std::string text;
  // The JSON library's dump throws on strings that are not valid UTF-8, so toJson must already
  // have put these paths into an escaped form.
  ASSERT_NO_THROW(text = s.toJson().dump());
  auto back = decode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->recentSessionPaths, s.recentSessionPaths);
  EXPECT_EQ(back->templateSessionPath, s.templateSessionPath);
  EXPECT_EQ(back->projectsRootPath, s.projectsRootPath);
  EXPECT_EQ(back->exportDropFolderPath, s.exportDropFolderPath);
  // The text is valid JSON, so the parser accepts it and the refusal has to come from decoding the
  // path.
  EXPECT_FALSE(decode(R"({"projectsRootPath": "/p/\u0000x"})")) << "a malformed escape";
}

TEST(AppSettings, EncodingWritesEveryKeyButEmptyOptionals) {
  json encoded = AppSettings().toJson();
  // The exact count makes a newly added or lost key show up here; the number has to change
  // together with the set of fields that are always written.
  EXPECT_EQ(encoded.size(), 49u);
  for (const char* key : optionalKeys) EXPECT_FALSE(encoded.contains(key)) << key;
  EXPECT_EQ(encoded["visibleColumns"], json({"duration", "format", "sample", "size"}));
  EXPECT_EQ(encoded["columnWidths"], json::object());
  // This path is a plain string and not an optional, so it is written even when empty.
  EXPECT_EQ(encoded["exportDropFolderPath"], "");

  AppSettings full;
  full.audioOutputDeviceUID = "dev";
  full.lastSelectedFile = AppSettings::Object<std::string>{{"path", "/x.wav"}};
  full.compositionDefaultFadeIn = 0.25;
  full.theme = "light";
  full.recentSessionPaths = {"/s/a.tambrelix"};
  // Going through text, and not just through the json object, also covers what dumping and parsing
  // do to the values.
  EXPECT_EQ(AppSettings::fromJson(json::parse(full.toJson().dump())), full);
}

TEST(AppSettings, PageRecordsCannotChangeNativeOwnedKeys) {
  AppSettings current;
  current.audioOutputDeviceUID = "native-device";
  current.recentSessionPaths = {"/s/a.tambrelix"};
  current.templateSessionPath = "/s/Default.tambrelix";
  current.projectsRootPath = "/p";
  current.lastSeenBuildStamp = "build-1";
  current.exportDropFolderPath = "/drop";
  current.lastSelectedFile = AppSettings::Object<std::string>{{"path", "/old.wav"}};

  // The page record changes some native-owned fields and leaves others, such as the template and
  // projects paths, at their defaults. The merge must undo both, since an omission would otherwise
  // erase the current value.
  AppSettings page;
  page.audioOutputDeviceUID = "page-device";
  page.recentSessionPaths = {"/evil.tambrelix"};
  page.lastSeenBuildStamp = "build-9";
  page.theme = "light";
  AppSettings merged = page.preservingNativeOwned(current);
  EXPECT_EQ(merged.audioOutputDeviceUID, "native-device");
  EXPECT_EQ(merged.recentSessionPaths, current.recentSessionPaths);
  EXPECT_EQ(merged.templateSessionPath, current.templateSessionPath);
  EXPECT_EQ(merged.projectsRootPath, current.projectsRootPath);
  EXPECT_EQ(merged.lastSeenBuildStamp, "build-1");
  EXPECT_EQ(merged.exportDropFolderPath, "/drop");
  EXPECT_EQ(merged.theme, "light");
  EXPECT_FALSE(merged.lastSelectedFile);  // the page cleared it
  // A cleared optional must also vanish from the stored form, or the old file would come back on
  // the next load.
  EXPECT_FALSE(merged.toJson().contains("lastSelectedFile"));
}

TEST(AppSettings, RebasingPathsFollowsARenamedFolder) {
  AppSettings s;
  // The first path merely starts with the same characters as "/a/b" and lies in another folder, so
  // matching has to stop at a path separator.
  s.recentSessionPaths = {"/a/bb/y.tambrelix", "/a/b/x.tambrelix", "/private/tmp/b/z.tambrelix"};
  s.templateSessionPath = "/a/b/Default.tambrelix";
  s.projectsRootPath = "/a/b";
  s.exportDropFolderPath = "";
  // The new folder is given with a trailing slash, which must not end up in the results: the
  // projects root becomes "/a/c", not "/a/c/".
  auto moved = s.rebasingPaths("/a/b", "/a/c/");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->recentSessionPaths,
            (std::vector<std::string>{"/a/bb/y.tambrelix", "/a/c/x.tambrelix", "/private/tmp/b/z.tambrelix"}));
  EXPECT_EQ(moved->templateSessionPath, "/a/c/Default.tambrelix");
  EXPECT_EQ(moved->projectsRootPath, "/a/c");
  EXPECT_EQ(moved->exportDropFolderPath, "");

  // An empty result means that nothing changed, either because no path lies under the old folder
  // or because both names are equal.
  EXPECT_FALSE(s.rebasingPaths("/q", "/r"));
  EXPECT_FALSE(s.rebasingPaths("/a/b", "/a/b"));
  // On macOS /tmp is a link to /private/tmp, so the stored path matches although it is spelled
  // differently. The result keeps the /private spelling.
  auto twin = s.rebasingPaths("/tmp/b", "/tmp/c");
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->recentSessionPaths[2], "/private/tmp/c/z.tambrelix");
}
