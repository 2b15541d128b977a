#include "platform/net/HttpFetch.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpFetch, PolicyAllowsOnlyItsHostsOverHttps) {
  HttpFetch::Policy strict;
  strict.hosts = {"commons.wikimedia.org", "upload.wikimedia.org"};
  HttpFetch::Policy loopback;
  loopback.hosts = {"127.0.0.1"};
  loopback.allowPlainHttp = true;
  struct Case {
    const char* url;
    const HttpFetch::Policy* policy;
    bool allowed;
  };
  const Case cases[] = {
      {"https://upload.wikimedia.org/a/b.ogg", &strict, true},
      {"https://UPLOAD.wikimedia.org:443/a", &strict, true},
      {"http://upload.wikimedia.org/a", &strict, false},
      {"ftp://upload.wikimedia.org/a", &strict, false},
      {"https://upload.wikimedia.org.evil.example/a", &strict, false},
      {"https://evil.example/upload.wikimedia.org", &strict, false},
      {"https://upload.wikimedia.org@evil.example/", &strict, false},
      {"not an address", &strict, false},
      {"", &strict, false},
      {"http://127.0.0.1:8080/x", &loopback, true},
      {"http://localhost/x", &loopback, false},
      {"file:///etc/passwd", &loopback, false},
  };
  for (const auto& c : cases) EXPECT_EQ(!HttpFetch::refusal(c.url, *c.policy), c.allowed) << c.url;
}

}  // namespace
