/*
 * Checks which addresses the web view may show and how file addresses turn into paths and back.
 * The first test works on real files and a link, because the page has to be recognised under
 * several spellings; the second compares texts alone.
 */
#include "bridge/FileURL.h"
#include "bridge/NavigationPolicy.h"
#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(NavigationPolicy, OnlyThePageAndAboutBlankMayBeShown) {
  TempFolder folder;
  ASSERT_FALSE(FileIO::createDirectories(folder.file("tambrelix")));
  std::string page = folder.write("tambrelix/index_inlined.html", "x");
  folder.write("tambrelix/other.html", "x");
  std::string linked = folder.file("linked");
  ASSERT_EQ(symlink(folder.file("tambrelix").c_str(), linked.c_str()), 0);
  std::string url = FileURL::fromPath(page);
  struct Case {
    // Both sides may be absent. The last case offers the page's own address while no page is
    // known, and it is refused.
    std::optional<std::string> url;
    std::optional<std::string> page;
    bool allowed;
  } cases[] = {
      {url, page, true},
      {url + "#x", page, true},
      {"file://" + linked + "/index_inlined.html", page, true},
      {"file://" + folder.path() + "/tambrelix/../tambrelix/./index_inlined.html", page, true},
      {"about:blank", page, true},
      {"ABOUT:Blank", page, true},
      {"about:srcdoc", page, false},
      {"file://" + folder.file("tambrelix/other.html"), page, false},
      {"file:///home/x/Music/drop.wav", page, false},
      {"https://example.com/", page, false},
      {"data:text/html,hi", page, false},
      {"blob:file:///abc", page, false},
      {"javascript:alert(1)", page, false},
      {std::nullopt, page, false},
      {url, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    EXPECT_EQ(NavigationPolicy::allows(c.url, c.page), c.allowed);
  }
}

TEST(FileURL, PathsComeOutDecodedAndWithoutQueryOrFragment) {
  // Broken escapes ("%2"), an escaped zero byte and a host other than localhost give no path at
  // all, rather than a partly decoded one.
  struct Case {
    std::string url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///a/b%20c.html", "/a/b c.html"},
      {"FILE:///a/b.html?x=1#y", "/a/b.html"},
      {"file://localhost/a", "/a"},
      {"file://server/a", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:relative", std::nullopt},
      {"https:///a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(FileURL::path(c.url), c.path);
  }
  // fromPath has to escape "#", "?" and "%": left bare, the first two would cut the path short and
  // the last would start an escape.
  EXPECT_EQ(FileURL::path(FileURL::fromPath("/tmp/a b#c%d?.wav")), "/tmp/a b#c%d?.wav");
}

}  // namespace
