#include "sessions/Session.h"

#include "platform/formats/JsonDecode.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

TEST(Session, DecodingIsStrictAboutTypes) {
  const struct {
    const char* text;
    bool decodes;
  } cases[] = {
      {"{}", true},
      {R"({"folders": null, "version": 2})", true},
      {R"({"folders": [{"name": "A", "path": "/a"}], "files": [], "projects": [{"name": "P", "path": "/p", "parentPath": "/"}]})",
       true},
      {R"({"transportOrder": ["a"], "transportHidden": [], "transportJumboPriority": ["b"]})", true},
      {R"({"compositions": {"/a.wav": {"clips": []}}, "compositionSavedAt": {"/a.wav": 1.5e9}, "mixTracks": [{}]})",
       true},
      {R"({"folders": "x"})", false},
      {R"({"folders": [{"name": "A"}]})", false},
      {R"({"folders": [{"name": 1, "path": "/a"}]})", false},
      {R"({"projects": [{"name": "P", "path": "/p", "parentPath": 3}]})", false},
      {R"({"files": [1]})", false},
      {R"({"files": {}})", false},
      {R"({"compositions": [{}]})", false},
      {R"({"compositions": {"/a.wav": 1}})", false},
      {R"({"compositionSavedAt": {"/a.wav": "yesterday"}})", false},
      {R"({"mixTracks": {}})", false},
      {R"({"transportHidden": [1]})", false},
      {"[]", false},
      {"\"session\"", false},
  };
  for (const auto& c : cases) {
    bool decoded = true;
    try {
      Session::fromJson(nlohmann::json::parse(c.text));
    } catch (const JsonDecode::DecodeError&) {
      decoded = false;
    }
    EXPECT_EQ(decoded, c.decodes) << c.text;
  }
}

TEST(Session, LoadReadsTheFile) {
  TempFolder temp;
  auto session = Session::load(
      temp.write("a.tambrelix", R"({"folders": [{"name": "A", "path": "/a"}], "transportHidden": ["x"]})"));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->folders.size(), 1u);
  EXPECT_EQ(session->folders[0].path, "/a");
  EXPECT_EQ(session->transportHidden, std::vector<std::string>{"x"});
  EXPECT_FALSE(session->transportOrder);
  EXPECT_FALSE(Session::load(temp.write("b.tambrelix", "{not json")));
  EXPECT_FALSE(Session::load(temp.file("missing.tambrelix")));
}
