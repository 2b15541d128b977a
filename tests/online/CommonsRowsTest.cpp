/*
 * Checks how one Wikimedia Commons search hit becomes a library row, and the text helpers behind
 * it. rowHit builds a complete hit; the row tests change one part of it and hand it to
 * CommonsRows::row, whose empty result means that the hit is dropped. The helpers for licence,
 * plain text, extension and time are driven from tables of input and expected output. The tests
 * share no state, so they can run in any order.
 */
#include "online/CommonsRows.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// nlohmann reads a brace list of pairs that start with a string as an object, and other lists as
// arrays. The extra braces round the image info therefore make it an array of one object, which
// the tests below reach with [0].
json rowHit(const std::string& licence, const std::string& artist = "",
            const std::string& url = "https://upload.wikimedia.org/a/Bell.ogg") {
  return {{"title", "File:Bell.ogg"},
          {"index", 1},
          {"imageinfo",
           {{{"url", url},
             {"size", 1234},
             {"mime", "application/ogg"},
             {"timestamp", "2020-01-02T03:04:05Z"},
             {"extmetadata",
              {{"LicenseShortName", {{"value", licence}}},
               {"LicenseUrl", {{"value", "https://creativecommons.org/licenses/by/4.0"}}},
               {"Artist", {{"value", artist}}},
               {"ImageDescription", {{"value", "A <b>bell</b>"}}}}}}}}};
}

// Each raw licence is shortened, and the short form is then put to the filter in both modes. "CC
// BY-NC-ND 4.0" shortens to "CC BY-NC", so the non-commercial part outranks no-derivatives: it is
// refused in both modes, while "CC BY-ND" passes once restricted licences are allowed.
TEST(CommonsRows, LicencesShortenAndPassTheFilter) {
  struct Case {
    const char* name;
    const char* shortName;
    bool byDefault;
    bool restricted;
  };
  const Case cases[] = {
      {"CC0 1.0", "CC0", true, true},
      {"public domain", "Public domain", true, true},
      {"PD-old", "Public domain", true, true},
      {"CC BY 4.0", "CC BY", true, true},
      {"CC-BY-3.0", "CC BY", true, true},
      {"CC BY-SA 4.0", "CC BY-SA", false, true},
      {"CC BY-NC-SA 4.0", "CC BY-NC", false, false},
      {"CC BY-NC-ND 4.0", "CC BY-NC", false, false},
      // No-derivatives licences are their own kind, refused by default.
      {"CC BY-ND 4.0", "CC BY-ND", false, true},
      {"cc-by-nd-2.0", "CC BY-ND", false, true},
      {"GFDL", "GFDL", false, true},
      {"", "Unknown", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommonsRows::licenseShort(c.name), c.shortName);
    EXPECT_EQ(CommonsRows::licenseAccepted(c.shortName, false), c.byDefault);
    EXPECT_EQ(CommonsRows::licenseAccepted(c.shortName, true), c.restricted);
    // The row gets the raw licence, so this covers shortening and filtering in one go: a refused
    // licence gives no row at all, not a marked one.
    EXPECT_EQ(CommonsRows::row(rowHit(c.name), false).has_value(), c.byDefault);
  }
}

TEST(CommonsRows, NetworkTextBecomesPlainText) {
  // Tags have to go before entities are decoded, and decoding happens once; otherwise
  // "&lt;script&gt;" would vanish as a tag instead of staying as text. "< b >" counts as a tag,
  // but a "<" without its ">" stays. NUL, a lone surrogate and a number above U+10FFFF each become
  // U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"<a href=\"//x\">Tom &amp; Jerry</a>", "Tom & Jerry"},
      {"Caf&eacute; &#8212; &#x41;&quot;&lt;b&gt;", "Caf\u00E9 \u2014 A\"<b>"},
      {"&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>"},
      {"  two\n\tlines\r\n  ", "two lines"},
      {"&#0;&#xD800;&#99999999;", "\uFFFD\uFFFD\uFFFD"},
      {"&unknown; &amp", "&unknown; &amp"},
      {"a < b > c", "a c"},
      {"bare <", "bare <"},
  };
  for (const auto& [markup, plain] : cases) EXPECT_EQ(CommonsRows::plainText(markup), plain) << markup;
}

TEST(CommonsRows, OriginalExtensionIsSafeForFileNames) {
  // The extension comes from the last path segment alone, in lower case and without query or
  // fragment: "Bell.flac?x=1.wav#y" gives "flac", and the dot in "a.b/Bell" doesn't count. An
  // ending with a percent sign or a space, or one that is too long, gives an empty string rather
  // than a shortened one.
  const std::pair<const char*, const char*> cases[] = {
      {"https://u.example/a/b/Bell.OGG", "ogg"},
      {"https://u.example/a/b/Bell.flac?x=1.wav#y", "flac"},
      {"https://u.example/a/b/Bell", ""},
      {"https://u.example/a.b/Bell", ""},
      {"https://u.example/x/Bell.wav%2F..%2Fevil", ""},
      {"https://u.example/x/Bell.toolongext", ""},
      {"https://u.example/x/Bell.w v", ""},
  };
  for (const auto& [url, ext] : cases) EXPECT_EQ(CommonsRows::originalExtension(url), ext) << url;
}

TEST(CommonsRows, RowCarriesTheLibraryAndOnlineKeys) {
  auto row = CommonsRows::row(rowHit("CC BY 4.0", "<a>Ann &amp; Bo&#233;</a>"), false);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["path"], "commons://File:Bell.ogg");
  EXPECT_EQ((*row)["name"], "Bell.ogg");
  EXPECT_EQ((*row)["format"], "AUDIO");
  EXPECT_EQ((*row)["sizeBytes"], 1234);
  // 2020 begins at 1577836800 UTC; one day (86400) and 03:04:05 (11045) more make 1577934245.
  EXPECT_EQ((*row)["modifiedAt"], 1577934245.0);
  EXPECT_EQ((*row)["author"], "Ann & Bo\u00E9");
  EXPECT_EQ((*row)["description"], "CC BY \u00B7 Ann & Bo\u00E9 \u2014 A bell");
  EXPECT_EQ((*row)["fsURL"], "https://commons.wikimedia.org/wiki/File:Bell.ogg");
  EXPECT_EQ((*row)["originalExtension"], "ogg");
  // Pins the number of keys, so a key added or dropped shows up here even if no line above names
  // it.
  EXPECT_EQ(row->size(), 21u);
}

// A title holding NUL (as the metadata's "&#0;" would) reaches the page without it, so the row's
// path comes back from the page as it went.
TEST(CommonsRows, ANulInTheTitleBecomesTheReplacementCharacter) {
  json nul = rowHit("CC0");
  // The length of 14 keeps the bytes after the NUL; built from the bare literal, the string would
  // end at "File:Be".
  nul["title"] = std::string("File:Be\0ll.ogg", 14);
  auto row = CommonsRows::row(nul, false);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["path"], "commons://File:Be\uFFFDll.ogg");
  EXPECT_EQ((*row)["name"], "Be\uFFFDll.ogg");
}

TEST(CommonsRows, HitsOfTheWrongShapeGiveNoRow) {
  json noInfo = rowHit("CC0");
  noInfo["imageinfo"] = json::array();
  json noUrl = rowHit("CC0");
  noUrl["imageinfo"][0].erase("url");
  json numberTitle = rowHit("CC0");
  numberTitle["title"] = 5;
  // Kept out of the loop below because this hit still gives a row, though only with restricted
  // licences allowed: "Unknown" is refused by default.
  json badMeta = rowHit("CC0");
  badMeta["imageinfo"][0]["extmetadata"] = "text";
  // Restricted licences are allowed here, so the shape of the hit is what refuses it, not the
  // licence filter.
  for (const json& h : {noInfo, noUrl, numberTitle, json::array(), json("x")}) EXPECT_FALSE(CommonsRows::row(h, true));
  // Metadata of another shape reads as missing: licence "Unknown".
  EXPECT_EQ((*CommonsRows::row(badMeta, true))["licenseShort"], "Unknown");
}

TEST(CommonsRows, TimestampsReadOnlyWhole) {
  // 01:00 at an offset of +01:00 is midnight UTC, hence 0. The same 0.0 is the answer for
  // unreadable text below: a date alone, month 13, a time without zone, or anything after the
  // zone.
  EXPECT_EQ(CommonsRows::timestamp("1970-01-01T01:00:00+01:00"), 0.0);
  EXPECT_EQ(CommonsRows::timestamp("1970-01-01T00:00:01.5Z"), 1.5);
  for (const char* bad : {"", "2020-01-02", "2020-13-02T00:00:00Z", "2020-01-02T00:00:00", "2020-01-02T00:00:00Zjunk"})
    EXPECT_EQ(CommonsRows::timestamp(bad), 0.0) << bad;
}

}  // namespace
