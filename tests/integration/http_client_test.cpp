/*
 * Runs HttpClient against a local TLS test server whose CA file is handed over through
 * ATELIER_CA_BUNDLE, set before each test and removed after it. `fetch` turns the callback-based
 * perform into a blocking call by running the main queue until the callback has stored a result,
 * for at most 30 seconds. The server's routes provide redirects with any status, a cross-origin
 * redirect, a redirect loop and a response that closes its connection. The tests check how
 * redirects rewrite the method, that credentials are dropped across origins, the redirect cap,
 * connection and TLS session reuse, connections kept between bursts, and removing cookies from a
 * Netscape-format jar file.
 */
#include "core/main_queue.h"
#include "http/http_client.h"
#include "http/jar_cookie.h"
#include "support/test_environment.h"
#include "support/tls_test_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

namespace atelier::test {
namespace {

// "a=1; b=2" as a set, whatever the order.
std::set<std::string> cookieSet(const std::string& header) {
  // For example, "a=1; b=2": the first find gives 3, which takes "a=1" and moves start to 5; the
  // next find gives npos, which takes "b=2" and ends the loop. An empty header gives an empty set.
  std::set<std::string> items;
  for (size_t start = 0; start < header.size();) {
    auto end = header.find("; ", start);
    items.insert(header.substr(start, end - start));
    start = end == std::string::npos ? header.size() : end + 2;
  }
  return items;
}

// Collects the names of the cookies stored in the jar file; lines that JarCookie::parse rejects,
// such as the header comment, are skipped.
std::set<std::string> jarNames(const std::filesystem::path& jar) {
  std::set<std::string> names;
  std::ifstream in(jar);
  for (std::string line; std::getline(in, line);) {
    if (auto cookie = JarCookie::parse(line)) names.insert(cookie->name);
  }
  return names;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The 1 lets this value replace an existing one, so each test uses this fixture's CA.
  void SetUp() override { ::setenv("ATELIER_CA_BUNDLE", target.caFile().c_str(), 1); }
  void TearDown() override { ::unsetenv("ATELIER_CA_BUNDLE"); }

  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(target.port()) + path;
  }
  // `outcome` is filled by the callback, which runs while the main queue is driven. If no answer
  // comes in time, a transport error "no answer" is returned, so the test fails on its assertion
  // instead of reading an empty optional.
  HttpResult<HttpClientResponse> fetch(HttpClient& client, HttpClientRequest request) {
    std::optional<HttpResult<HttpClientResponse>> outcome;
    client.perform(std::move(request), [&](auto result) { outcome = std::move(result); });
    EXPECT_TRUE(MainQueue::runUntil([&] { return outcome.has_value(); }, 30));
    return outcome.value_or(std::unexpected(HttpError{HttpError::Kind::transport, "no answer"}));
  }

  // "/r/CODE" redirects to "/landing" with CODE; "/cross" to the same server
  // by another name (another origin); "/loop" to itself.
  TlsTestServer target{[](const SeenRequest& request) -> TestReply {
    // For example, "/r/307": substr(3) gives "307", and the answer is status 307 with Location
    // "/landing".
    if (request.target.starts_with("/r/")) return {static_cast<unsigned>(std::stoi(request.target.substr(3))), {{"Location", "/landing"}}, ""};
    if (request.target == "/loop") return {302, {{"Location", "/loop"}}, ""};
    if (request.target == "/close") return {200, {{"Content-Type", "text/plain"}}, "closed", {}, {}, true};
    if (request.target == "/cross") {
      // The Host header reads "localhost:PORT"; substr(10) drops the ten characters of
      // "localhost:" and keeps the port.
      return {307, {{"Location", "https://127.0.0.1:" + request.headers.at("host").substr(10) + "/landing"}}, ""};
    }
    return {200, {{"Content-Type", "text/plain"}}, "landed"};
  }};
};

TEST_F(HttpClientTest, RedirectsRepeatTheRequestAsBrowsersDo) {
  struct Case {
    std::string method;
    unsigned status;
    std::string repeatedAs;
    bool keepsBody;
  };
  // 301 and 302 turn only POST into GET; 303 turns every method but HEAD into GET; 307 and 308
  // keep the method and its body.
  const std::vector<Case> cases = {
      {"POST", 301, "GET", false}, {"POST", 302, "GET", false}, {"POST", 303, "GET", false},
      {"POST", 307, "POST", true}, {"POST", 308, "POST", true},  {"PUT", 301, "PUT", true},
      {"PUT", 302, "PUT", true},   {"PUT", 303, "GET", false},   {"PUT", 307, "PUT", true},
      {"DELETE", 303, "GET", false}, {"PATCH", 308, "PATCH", true}, {"GET", 303, "GET", false},
      {"HEAD", 303, "HEAD", false}, {"HEAD", 301, "HEAD", false},
  };
  HttpClient client(std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    // GET and HEAD are sent without a body.
    bool sendsBody = c.method != "GET" && c.method != "HEAD";
    auto before = target.requests().size();
    auto response = fetch(client, {c.method, url("/r/" + std::to_string(c.status)),
                                   {{"Content-Type", "text/plain"}, {"X-Kept", "yes"}},
                                   sendsBody ? std::optional<std::string>("payload") : std::nullopt});
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->url, url("/landing"));
    auto seen = target.requests();
    // Two requests per case: the original and the one repeated at "/landing".
    ASSERT_EQ(seen.size(), before + 2);
    const auto& repeated = seen.back();
    EXPECT_EQ(repeated.target, "/landing");
    EXPECT_EQ(repeated.method, c.repeatedAs);
    EXPECT_EQ(repeated.body, c.keepsBody ? "payload" : "");
    // Content-Type stays only when the method, and with it the body, is kept.
    EXPECT_EQ(repeated.headers.contains("content-type"), c.repeatedAs == c.method) << "dropped with the body";
    EXPECT_EQ(repeated.headers.count("x-kept"), 1u);
  }
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOriginAndRedirectsEnd) {
  HttpClient client(std::nullopt);
  auto response = fetch(client, {"POST", url("/cross"), {{"Authorization", "Bearer t"}, {"Cookie", "page=1"}}, "payload"});
  ASSERT_TRUE(response) << response.error().detail;
  auto seen = target.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer t");
  EXPECT_EQ(seen[0].headers["cookie"], "page=1");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "payload");
  // The redirect leads to another origin, so Authorization and Cookie are dropped while the 307
  // still repeats the POST with its body.
  EXPECT_FALSE(seen[1].headers.contains("authorization")) << "another origin";
  EXPECT_FALSE(seen[1].headers.contains("cookie"));

  auto looping = fetch(client, {"GET", url("/loop"), {}, std::nullopt});
  EXPECT_FALSE(looping);
  // The two requests from "/cross" plus 21 from the loop; the client gives up after 20 redirects.
  EXPECT_EQ(target.requests().size(), 2u + 21u) << "the first request and 20 redirects";
}

// A request leaves its connection to the next one; when the target closed
// it, the new connection resumes the TLS session instead of a full handshake.
TEST_F(HttpClientTest, ConnectionsAndTlsSessionsOutliveARequest) {
  struct Case {
    std::string name;
    std::vector<HttpClientRequest> requests;  // one after the other
    size_t connections;
    size_t resumed;
  };
  // Kept-alive requests share one connection with no resumption; a target that closes after each
  // answer forces three connections, and the two after the first resume the session.
  const std::vector<Case> cases = {
      {"kept alive",
       {{"GET", url("/a"), {}, std::nullopt}, {"POST", url("/b"), {{"Content-Type", "text/plain"}}, "body"},
        {"PUT", url("/c"), {}, "body"}, {"GET", url("/d"), {}, std::nullopt}},
       1, 0},
      {"closed by the target",
       {{"GET", url("/close"), {}, std::nullopt}, {"GET", url("/close"), {}, std::nullopt},
        {"POST", url("/close"), {}, "body"}},
       3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(std::nullopt);
    auto connections = target.connections();
    auto resumed = target.resumedSessions();
    for (const auto& request : c.requests) ASSERT_TRUE(fetch(client, request));
    EXPECT_EQ(target.connections() - connections, c.connections);
    EXPECT_EQ(target.resumedSessions() - resumed, c.resumed);
  }
}

// Connections opened for a burst stay for the next burst, however few
// requests are still in flight when the last one of a burst ends.
TEST(HttpClientConnections, ABurstReusesTheConnectionsOfTheLast) {
  // These two bursts test the connection pool; the client is scoped so it is destroyed before the
  // environment variable is removed.
  constexpr int kBurst = 6;
  std::mutex mutex;
  std::condition_variable changed;
  // Written and read under `mutex`: server threads wait on it and the test raises it.
  int released = 0;  // "/held/N" is answered once released > N
  TlsTestServer target{[&](const SeenRequest& request) -> TestReply {
    int number = std::stoi(request.target.substr(std::string("/held/").size()));
    std::unique_lock lock(mutex);
    // Each request blocks its server thread until it is released, or for 20 seconds at most, which
    // keeps the whole burst in flight at once.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return released > number; });
    return {200, {{"Content-Type", "text/plain"}}, "ok"};
  }};
  ::setenv("ATELIER_CA_BUNDLE", target.caFile().c_str(), 1);
  {
    HttpClient client(std::nullopt);
    for (int burst = 0; burst < 2; ++burst) {
      std::vector<int> done(kBurst, 0);
      for (int i = 0; i < kBurst; ++i) {
        // Numbers run over both bursts: 0 to 5 in the first, 6 to 11 in the second.
        client.perform({"GET", target.url("/held/" + std::to_string(burst * kBurst + i)), {}, std::nullopt},
                       [&done, i](auto result) { done[i] = result ? 1 : -1; });
      }
      // The whole burst is in flight at once before answers come back one by one.
      ASSERT_TRUE(MainQueue::runUntil([&] { return target.requests().size() == size_t((burst + 1) * kBurst); }, 30));
      for (int i = 0; i < kBurst; ++i) {
        {
          std::lock_guard lock(mutex);
          // Releases one request at a time; for example burst 1 with i 0 sets `released` to 7,
          // which frees "/held/6".
          released = burst * kBurst + i + 1;
        }
        changed.notify_all();
        ASSERT_TRUE(MainQueue::runUntil([&] { return done[i] != 0; }, 30));
        EXPECT_EQ(done[i], 1);
      }
    }
    // Six connections across twelve requests: the second burst reused all six from the first,
    // although fewer were still busy as the first burst ended.
    EXPECT_EQ(target.connections(), size_t(kBurst));
  }
  ::unsetenv("ATELIER_CA_BUNDLE");
}

TEST_F(HttpClientTest, RemovingCookiesBeforeAnyRequestKeepsTheJar) {
  auto jar = freshDirectory("seeded-jar") / "cookies.txt";
  // The third line carries the "#HttpOnly_" prefix and must still count as a cookie.
  std::ofstream(jar) << "# Netscape HTTP Cookie File\n"
                        "localhost\tFALSE\t/\tFALSE\t4102444800\tone\t1\n"
                        "localhost\tFALSE\t/\tFALSE\t4102444800\ttwo\t2\n"
                        "#HttpOnly_localhost\tFALSE\t/\tFALSE\t4102444800\tthree\t3\n";
  const std::set<std::string> all = {"one", "two", "three"};
  {
    // Each block opens the jar file anew, so it sees what the previous block wrote.
    HttpClient client(jar);
    // Removing a name that no cookie has, before any request, must leave all three cookies both in
    // the file and in the header sent.
    client.removeCookies("localhost", "missing");
    ASSERT_TRUE(fetch(client, {"GET", url("/check"), {}, std::nullopt}));
    EXPECT_EQ(jarNames(jar), all) << "a name no cookie has removes nothing";
    EXPECT_EQ(cookieSet(target.requests().back().headers["cookie"]), (std::set<std::string>{"one=1", "two=2", "three=3"}));
  }
  {
    HttpClient client(jar);
    // Only "two" goes, from the file and from the Cookie header alike.
    client.removeCookies("localhost", "two");
    ASSERT_TRUE(fetch(client, {"GET", url("/check"), {}, std::nullopt}));
    EXPECT_EQ(jarNames(jar), (std::set<std::string>{"one", "three"}));
    EXPECT_EQ(cookieSet(target.requests().back().headers["cookie"]), (std::set<std::string>{"one=1", "three=3"}));
  }
  {
    HttpClient client(jar);
    // A removal for another host leaves the localhost cookies untouched.
    client.removeCookies("example.com");
    ASSERT_TRUE(fetch(client, {"GET", url("/check"), {}, std::nullopt}));
    EXPECT_EQ(jarNames(jar), (std::set<std::string>{"one", "three"})) << "another host's removal";
  }
}

}  // namespace
}  // namespace atelier::test
