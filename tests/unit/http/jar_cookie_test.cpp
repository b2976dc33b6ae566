/*
 * Tests parsing of Netscape cookie-file lines into JarCookie, and whether sentTo sends the cookie
 * to a URL at a given time, judged by host and domain flag, path prefix, the secure flag and
 * expiry. It also tests that mergedCookieValue joins cookie strings while dropping taken names and
 * repeats.
 */
#include "http/jar_cookie.h"

#include <gtest/gtest.h>

namespace atelier {
namespace {

// Which engine cookies count as sent with a request decides which of the
// page's cookies of the same name are left out of the merged field.
TEST(JarCookie, SentToMatchesHostPathSecurityAndLifetime) {
  // A fixed "now" keeps expiry cases fixed: 1699999999 lies one second before it and is not sent,
  // 1700000001 one second after and is sent. Expiry 0 is always sent here.
  const time_t now = 1700000000;
  struct Case {
    std::string line;
    std::string url;
    bool sent;
  };
  // The fields are domain, include-subdomains, path, secure, expiry, name and value. A "/api" path
  // matches "/api/v1" but not "/apis", and a secure cookie is refused over http except on
  // localhost.
  const std::vector<Case> cases = {
      {"example.com\tFALSE\t/\tFALSE\t0\ta\t1", "https://example.com/x", true},
      {"example.com\tFALSE\t/\tFALSE\t0\ta\t1", "https://www.example.com/x", false},
      {".example.com\tTRUE\t/\tFALSE\t0\ta\t1", "https://www.example.com/x", true},
      {".example.com\tTRUE\t/\tFALSE\t0\ta\t1", "https://badexample.com/x", false},
      {"#HttpOnly_example.com\tFALSE\t/api\tFALSE\t0\ta\t1", "https://example.com/api", true},
      {"example.com\tFALSE\t/api\tFALSE\t0\ta\t1", "https://example.com/api/v1?q=1", true},
      {"example.com\tFALSE\t/api\tFALSE\t0\ta\t1", "https://example.com/apis", false},
      {"example.com\tFALSE\t/api/\tFALSE\t0\ta\t1", "https://example.com/api/v1", true},
      {"example.com\tFALSE\t/\tTRUE\t0\ta\t1", "http://example.com/", false},
      {"localhost\tFALSE\t/\tTRUE\t0\ta\t1", "http://localhost:8080/", true},
      {"example.com\tFALSE\t/\tFALSE\t1699999999\ta\t1", "https://example.com/", false},
      {"example.com\tFALSE\t/\tFALSE\t1700000001\ta\t1", "https://example.com/", true},
  };
  for (const auto& c : cases) {
    auto cookie = JarCookie::parse(c.line);
    ASSERT_TRUE(cookie) << c.line;
    EXPECT_EQ(cookie->sentTo(*URL::parse(c.url), now), c.sent) << c.line << " -> " << c.url;
  }
  // These are refused: an empty line, a comment header, a non-numeric expiry and a line with too
  // few fields.
  for (const char* malformed : {"", "# Netscape HTTP Cookie File", "a\tFALSE\t/\tFALSE\tsoon\tn\tv", "a\tb\tc"}) {
    EXPECT_FALSE(JarCookie::parse(malformed)) << malformed;
  }
}

TEST(JarCookie, MergedValueLeavesOutTakenAndRepeatedNames) {
  // "c" is dropped as taken. The second "b=4" is dropped as a repeat, so the first "b" wins. The
  // bare "d" is kept, and separators become "; ".
  EXPECT_EQ(mergedCookieValue({"a=1; b=2;c=3", "b=4; d"}, {"c"}), "a=1; b=2; d");
  EXPECT_EQ(mergedCookieValue({" ; ", ""}, {}), "");
  // When every name is taken, the result is an empty string.
  EXPECT_EQ(mergedCookieValue({"s=page"}, {"s"}), "");
}

}  // namespace
}  // namespace atelier
