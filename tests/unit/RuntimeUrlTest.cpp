/*
 * Checks how CefParseURL splits an address into its parts. A table drives the addresses that must
 * parse, comparing each part as text, and two plain tests cover the refusals and the user,
 * password, port and origin.
 */
#include <gtest/gtest.h>

#include "runtime/Url.h"

namespace {

struct UrlCase {
  const char* url;
  const char* scheme;
  const char* host;
  const char* path;
  const char* query;
  const char* fragment;
};

class ParseUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrl, SplitsTheAddress) {
  const UrlCase& c = GetParam();
  CefURLParts parts;
  // A failed parse ends the row here, since comparing the parts would then say nothing useful.
  ASSERT_TRUE(CefParseURL(c.url, parts));
  EXPECT_EQ(parts.scheme.ToString(), c.scheme);
  EXPECT_EQ(parts.host.ToString(), c.host);
  EXPECT_EQ(parts.path.ToString(), c.path);
  EXPECT_EQ(parts.query.ToString(), c.query);
  EXPECT_EQ(parts.fragment.ToString(), c.fragment);
  EXPECT_EQ(parts.spec.ToString(), c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrl,
    testing::Values(
        // A scheme that is not standard keeps its authority in the path.
        UrlCase{"client://myapp/index.html", "client", "", "//myapp/index.html", "", ""},
        UrlCase{"client://myapp", "client", "", "//myapp", "", ""},
        UrlCase{"client://myapp/a%20b.txt", "client", "", "//myapp/a%20b.txt", "", ""},
        UrlCase{"client://myapp/x.html?slot=1#top", "client", "", "//myapp/x.html", "slot=1",
                "top"},
        UrlCase{"client://myapp/x#frag?not-a-query", "client", "", "//myapp/x", "",
                "frag?not-a-query"},
        UrlCase{"CLIENT://myapp/x", "client", "", "//myapp/x", "", ""},
        UrlCase{"mailto:someone@example.org", "mailto", "", "someone@example.org", "", ""},
        UrlCase{"https://User:pw@Example.org:8443/a/b?q=1#f", "https", "example.org", "/a/b", "q=1",
                "f"},
        UrlCase{"http://example.org", "http", "example.org", "/", "", ""},
        UrlCase{"http://[::1]:80/x", "http", "[::1]", "/x", "", ""}));

TEST(ParseUrlErrors, AddressesWithoutASchemeAreRefused) {
  for (const char* url : {"", "index.html", "/local/path", ":nothing", "1http://x", "a b:c"}) {
    CefURLParts parts;
    EXPECT_FALSE(CefParseURL(url, parts)) << url;
  }
}

TEST(ParseUrlErrors, PortAndUserAreSplitFromStandardAddresses) {
  CefURLParts parts;
  ASSERT_TRUE(CefParseURL("https://User:pw@Example.org:8443/a", parts));
  EXPECT_EQ(parts.username.ToString(), "User");
  EXPECT_EQ(parts.password.ToString(), "pw");
  EXPECT_EQ(parts.port.ToString(), "8443");
  // The origin drops the user and password, lowers the host's case, keeps the port and ends in a
  // slash.
  EXPECT_EQ(parts.origin.ToString(), "https://example.org:8443/");
}

}  // namespace
