/*
 * Checks how Set-Cookie headers are turned into cookie lines for the local store: the domain and
 * Secure are dropped, the path becomes "/", HttpOnly is kept, and Max-Age or Expires becomes a
 * single Expires date. A fixed now keeps relative lifetimes deterministic. The second test pins
 * how lifetimes that overflow or fall before the epoch are clamped.
 */
#include "serving/cookie_rewrite.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace atelier {
namespace {

TEST(CookieRewrite, TargetCookiesBecomeLocalLines) {
  const time_t now = 1700000000;  // Tue, 14 Nov 2023 22:13:20 UTC
  struct Case {
    std::string header;
    std::string line;
  };
  // Max-Age wins over Expires, so 60 seconds after now gives an expiry one minute later; Max-Age=0
  // gives the epoch; an unparseable Expires leaves a session cookie; names and values are trimmed,
  // and attribute names match in any case.
  const std::vector<Case> cases = {
      {"sid=abc; Domain=example.com; Path=/api; Secure; HttpOnly; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
       "sid=abc; Path=/; HttpOnly; Expires=Wed, 21 Oct 2037 07:28:00 UTC"},
      {"a=1", "a=1; Path=/"},
      {" b = two words ; httponly", "b=two words; Path=/; HttpOnly"},
      {"m=1; Max-Age=60; Expires=Wed, 21 Oct 2037 07:28:00 GMT", "m=1; Path=/; Expires=Tue, 14 Nov 2023 22:14:20 UTC"},
      {"gone=; Max-Age=0", "gone=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 UTC"},
      {"d=1; Expires=not a date", "d=1; Path=/"},
  };
  for (const auto& c : cases) {
    auto cookies = parseSetCookies({c.header}, now);
    ASSERT_EQ(cookies.size(), 1u) << c.header;
    EXPECT_EQ(localCookieLine(cookies[0]), c.line) << c.header;
  }
  // A header with no "=", or with an empty name, yields no cookie.
  EXPECT_TRUE(parseSetCookies({"novalue", "=x; Path=/"}, now).empty());
}

// Lifetimes past what a date can say end at the last second of year 9999;
// lifetimes in the past end at the epoch (the cookie is removed).
TEST(CookieRewrite, ExtremeLifetimesGiveValidDates) {
  const time_t now = 1700000000;
  const std::string latest = "Fri, 31 Dec 9999 23:59:59 UTC";
  const std::string epoch = "Thu, 01 Jan 1970 00:00:00 UTC";
  struct Case {
    std::string attributes;
    std::optional<std::string> expires;  // nothing: a session cookie
  };
  // Max-Age beyond the 64-bit range still clamps by sign, and a sign prefix, a unit suffix or an
  // empty value is ignored; years past the limit clamp to the latest date, years before the epoch
  // to the epoch, and unreadable years are ignored.
  const std::vector<Case> cases = {
      {"Max-Age=22337203647758073600", latest},
      {"Max-Age=9223372036854775807", latest},
      {"Max-Age=9223372036854775806", latest},
      {"Max-Age=9223372036854775808", latest},
      {"Max-Age=253402300799", latest},
      {"Max-Age=-1", epoch},
      {"Max-Age=-9223372036854775808", epoch},
      {"Max-Age=-99999999999999999999999", epoch},
      {"Max-Age=+60", std::nullopt},
      {"Max-Age=60s", std::nullopt},
      {"Max-Age=", std::nullopt},
      {"Expires=Fri, 31 Dec 9999 23:59:59 GMT", latest},
      {"Expires=Sat, 01 Jan 10000 00:00:00 GMT", latest},
      {"Expires=Tue, 01 Jan 2147483647 00:00:00 GMT", latest},
      {"Expires=Tue, 01 Jan 99999999999999999999 00:00:00 GMT", std::nullopt},
      {"Expires=Mon, 01 Jan 1900 00:00:00 GMT", epoch},
      {"Expires=Tue, 00 Jan -219246472 00:00:00 GMT", std::nullopt},
      {"Max-Age=22337203647758073600; Expires=Wed, 21 Oct 2037 07:28:00 GMT", latest},
  };
  for (const auto& c : cases) {
    auto cookies = parseSetCookies({"n=v; " + c.attributes}, now);
    ASSERT_EQ(cookies.size(), 1u) << c.attributes;
    std::string line = "n=v; Path=/";
    if (c.expires) line += "; Expires=" + *c.expires;
    EXPECT_EQ(localCookieLine(cookies[0]), line) << c.attributes;
  }
  // cookieDate must give one of the two bounds even for the extreme time_t values.
  for (time_t extreme : {std::numeric_limits<time_t>::max(), std::numeric_limits<time_t>::min(), time_t{-1}}) {
    auto date = cookieDate(extreme);
    EXPECT_TRUE(date == latest || date == epoch) << extreme << ": " << date;
  }
  // A huge Max-Age added to the largest now must clamp instead of overflowing.
  EXPECT_EQ(localCookieLine(parseSetCookies({"n=v; Max-Age=22337203647758073600"}, std::numeric_limits<time_t>::max())[0]),
            "n=v; Path=/; Expires=" + latest);
}

}  // namespace
}  // namespace atelier
