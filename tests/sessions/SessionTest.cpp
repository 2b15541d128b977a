/*
 * Checks how a session is decoded from JSON, read from disk and encoded again. Tables of small
 * texts ask whether a text is accepted at all, while the round-trip tests fill a session, encode
 * it, decode the result and compare encodings. The ordinary encoding has a fixed field order and
 * can fail; the comparison encoding is sorted, leaves the save time out and still gives text where
 * the ordinary one refuses. The bound on file size is set through a static call, so it outlives
 * the test that lowers it and has to be put back there.
 */
#include "sessions/Session.h"

#include "platform/formats/JsonDecode.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <cmath>

// Missing keys and an explicit null both decode, but a value of the wrong type fails the whole
// read, however deep it sits. For example, a number as stateBase64 inside an fxChain entry is
// enough to refuse the session.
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
      {R"({"compositions": {"/a.wav": {"clips": []}}, "compositionSavedAt": {"/a.wav": 1.5e9},
           "mixTracks": [{"path": "/a.wav"}]})",
       true},
      // Records inside fail the whole read, so every reader of the file agrees with opening it.
      {R"({"mixTracks": [{}]})", false},
      {R"({"mixTracks": [{"path": "/a.wav", "gain": "loud"}]})", false},
      {R"({"compositions": {"/a.wav": {"pitchCents": "x"}}})", false},
      {R"({"compositions": {"/a.wav": {"fxChain": [{"stateBase64": 7}]}}})", false},
      {R"({"folders": "x"})", false},
      {R"({"folders": [{"name": "A"}]})", false},
      {R"({"folders": [{"name": 1, "path": "/a"}]})", false},
      {R"({"projects": [{"name": "P", "path": "/p", "parentPath": 3}]})", false},
      {R"({"files": [1]})", false},
      {R"({"files": [{}]})", false},
      {R"({"files": [{"name": "a.wav", "path": "/a/a.wav", "folderName": "a", "format": "wav", "sizeBytes": 4,
           "duration": 1, "sampleRate": 48000, "bitDepth": 24, "channels": 2}]})",
       true},
      {R"({"files": {}})", false},
      {R"({"compositions": [{}]})", false},
      {R"({"compositions": {"/a.wav": 1}})", false},
      {R"({"compositionSavedAt": {"/a.wav": "yesterday"}})", false},
      {R"({"mixTracks": {}})", false},
      {R"({"transportHidden": [1]})", false},
      {"[]", false},
      {"\"session\"", false},
  };
  // Only DecodeError counts as a refusal. An exception of another type leaves the loop and fails
  // the test, so a new row must be well-formed JSON that is wrong in its types.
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

// Load gives an empty result both for text that is not JSON and for a file that does not exist, so
// a caller tests one condition for both.
TEST(Session, LoadReadsTheFile) {
  TempFolder temp;
  auto session = Session::load(
      temp.write("a.tambrelix", R"({"folders": [{"name": "A", "path": "/a"}], "transportHidden": ["x"]})"));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->folders.size(), 1u);
  EXPECT_EQ(session->folders[0].path, "/a");
  EXPECT_EQ(session->transportHidden, std::vector<std::string>{"x"});
  // A key that is absent leaves its optional unset, which is a different state from a list that is
  // present but empty.
  EXPECT_FALSE(session->transportOrder);
  EXPECT_FALSE(Session::load(temp.write("b.tambrelix", "{not json")));
  EXPECT_FALSE(Session::load(temp.file("missing.tambrelix")));
}

// The bound itself is still accepted: 4096 bytes read and 4097 do not. The refusal names the bound
// in its reason, so the user can be told why.
TEST(Session, AFileLargerThanTheBoundIsRefusedUnread) {
  TempFolder temp;
  Session::setLargestFileForTests(4096);
  const struct {
    int64_t size;
    bool reads;
  } cases[] = {{4096, true}, {4097, false}};
  for (const auto& c : cases) {
    std::string bytes = "{}";
    // JSON allows blanks after the value, so padding changes the size of the file and nothing
    // about its content.
    bytes.resize(static_cast<size_t>(c.size), ' ');
    const auto session = Session::read(temp.write("big.tambrelix", bytes));
    EXPECT_EQ(bool(session), c.reads) << c.size;
    if (!c.reads) {
      EXPECT_NE(session.reason().find("larger than 4096 bytes"), std::string::npos) << session.reason();
    }
  }
  // Zero brings back the built-in bound of 256 << 20, which is 268435456 bytes. Without this line
  // later tests in the process would refuse sessions over 4096 bytes.
  Session::setLargestFileForTests(0);
  EXPECT_EQ(Session::largestFile(), int64_t(256) << 20);
}

// An empty session still writes its three plain lists, while its unset optional fields are left
// out altogether.
TEST(Session, EncodingWritesFieldsInOrderAndReadsBack) {
  Session empty;
  auto text = empty.encoded();
  ASSERT_TRUE(text);
  auto value = nlohmann::json::parse(*text);
  EXPECT_EQ(value, nlohmann::json::parse(R"({"folders": [], "files": [], "projects": []})"));

  Session full;
  full.transportOrder = std::vector<std::string>{"b", "a"};
  // Set but empty, so this key has to appear in the text below, unlike an unset list.
  full.transportHidden = std::vector<std::string>{};
  full.transportJumboPriority = std::vector<std::string>{"c"};
  full.folders = {{"A", "/a"}};
  // P has no parent and Q has one. The search for null further down shows that the missing parent
  // is left out instead of being written as null.
  full.projects = {{"P", "/p", std::nullopt}, {"Q", "/p/q", "/p"}};
  full.compositions = std::map<std::string, nlohmann::json>{{"/a/x.wav", {{"pitchCents", 100}}}};
  // Quarters and halves are exact in binary, so the times can be compared for equality after the
  // round trip.
  full.compositionSavedAt = std::map<std::string, double>{{"/a/x.wav", 1.5e9 + 0.25}};
  full.mixTracks = std::vector<nlohmann::json>{{{"id", "t"}, {"path", "/a/x.wav"}}};
  full.savedAt = 1.7e9 + 0.5;
  text = full.encoded();
  ASSERT_TRUE(text);
  size_t last = 0;
  for (const char* key : {"transportOrder", "transportHidden", "transportJumboPriority", "folders", "files", "projects",
                          "compositions", "compositionSavedAt", "mixTracks", "savedAt"}) {
    // The line break, two blanks and opening quote match a key at the outermost level, not one
    // nested deeper. The closing quote keeps one key from matching a longer one that starts the
    // same way.
    size_t at = text->find(std::string("\n  \"") + key + "\"");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_EQ(text->find("null"), std::string::npos);
  auto back = Session::decode(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->encoded(), text);
  EXPECT_EQ(back->savedAt, full.savedAt);

  // The comparison form is sorted and leaves the save time out.
  Session later = *back;
  // The two sessions now differ in their save time alone, and their comparison forms must still be
  // equal.
  later.savedAt = 1.8e9;
  EXPECT_EQ(later.comparisonEncoding(), full.comparisonEncoding());
  // The lower-case s matters: compositionSavedAt stays in the comparison form and would match a
  // search that ignored case.
  EXPECT_EQ(full.comparisonEncoding().find("savedAt\""), std::string::npos);
  // In the ordinary encoding folders comes before compositionSavedAt, so the reverse order here
  // shows that the keys are sorted.
  EXPECT_LT(full.comparisonEncoding().find("\"compositionSavedAt\""), full.comparisonEncoding().find("\"folders\""));
}

// JSON has no NaN, and the byte 0xff occurs in no UTF-8 text. Encoding has to fail for both
// instead of writing a changed value, while the comparison form must still produce something for
// the bad text.
TEST(Session, EncodingRefusesWhatJsonCannotCarry) {
  Session nan;
  nan.compositions = std::map<std::string, nlohmann::json>{{"/a.wav", {{"gainDb", std::nan("")}}}};
  EXPECT_FALSE(nan.encoded());
  Session notText;
  notText.mixTracks = std::vector<nlohmann::json>{{{"id", "\xff"}}};  // a record's own text
  EXPECT_FALSE(notText.encoded());
  EXPECT_FALSE(notText.comparisonEncoding().empty());
}

// Paths and the names cut from them may hold any bytes: the file keeps them escaped and they read
// back as they were; a file holding plain paths reads as before, and a broken escape is no path.
TEST(Session, PathsThatAreNotUtf8AreKeptAndReadBack) {
  // 0xff and 0xfe are not UTF-8 at all, and the final 0xe9 opens a sequence that nothing
  // completes, so both kinds of bad bytes are covered.
  const std::string odd = "/m/\xff\xfe caf\xe9";
  Session held;
  held.folders = {{"\xff\xfe caf\xe9", odd}, {"Plain", "/m/plain"}};
  held.projects = {{"\xfe", odd + "/p", odd}};
  held.compositions = std::map<std::string, nlohmann::json>{{odd + "/x.wav", {{"pitchCents", 100}}}};
  held.compositionSavedAt = std::map<std::string, double>{{odd + "/x.wav", 1.5e9}};
  auto text = held.encoded();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("/m/plain")"), std::string::npos) << "a UTF-8 path stays as it is: " << *text;
  auto back = Session::decode(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->comparisonEncoding(), held.comparisonEncoding());
  EXPECT_EQ(back->folders[0].path, odd);
  EXPECT_EQ(back->folders[0].name, "\xff\xfe caf\xe9");
  EXPECT_EQ(back->projects[0].parentPath, odd);
  EXPECT_TRUE(back->compositions->contains(odd + "/x.wav"));
  EXPECT_TRUE(back->compositionSavedAt->contains(odd + "/x.wav"));
  // Two forms that had both lost their content would also compare equal above. This rules that out
  // by showing that the held session differs from an empty one.
  EXPECT_NE(held.comparisonEncoding(), Session().comparisonEncoding());

  // The first row is ordinary UTF-8 and must come through unchanged. The others carry a NUL in a
  // folder path, a parent path or a map key, and each one fails the whole read.
  const struct {
    const char* file;
    bool reads;
  } cases[] = {
      {R"({"folders": [{"name": "café", "path": "/m/café"}], "compositions": {"/m/café/a.wav": {}}})", true},
      {R"({"folders": [{"name": "x", "path": "/m/\u0000A"}]})", false},
      {R"({"folders": [{"name": "x", "path": "/etc\u0000\u0000/m"}]})", false},
      {R"({"projects": [{"name": "x", "path": "/p", "parentPath": "\u0000"}]})", false},
      {R"({"compositionSavedAt": {"/m/\u0000\u0100": 1}})", false},
  };
  for (const auto& c : cases) {
    auto session = Session::decode(c.file);
    EXPECT_EQ(session.has_value(), c.reads) << c.file;
    if (session && !session->folders.empty()) {
      EXPECT_EQ(session->folders[0].path, "/m/café");
    }
  }
}
