/*
 * Integration tests that send raw HTTP requests to the fixture's local server and check both the
 * page's answer and what a local TLS target recorded. Proxied paths start with /__tzr_proxy/
 * followed by the target's host and port. SetUp starts the server and builds an AjaxProxy over a
 * shared HttpClient. Its custom handler sends the reserved host container.projects to a
 * save-and-load object over a fresh folder instead of the network. The tests cover header and
 * cookie rewriting, user-agent rules, error answers, connection reuse, the idle limit, large
 * bodies and reserved hosts. Each test reads target.requests() by index in the order it sent its
 * exchanges.
 */
#include "core/main_queue.h"
#include "integration/proxy_fixture.h"
#include "serving/ajax_proxy.h"
#include "serving/load_save_module_web_object.h"
#include "support/tls_test_server.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;

std::string gzipped(const std::string& text) {
  z_stream stream{};
  // A windowBits of 31 is zlib's 15-bit window plus 16, which selects the gzip wrapper instead of
  // the plain zlib one, so the target can answer with Content-Encoding: gzip.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single deflate call with Z_FINISH writes the whole stream into the buffer of input size plus
  // 64 bytes, and total_out then trims the string to the bytes actually written.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Members are initialised in declaration order before SetUp runs, so target and projects are
// already constructed when SetUp passes them on.
class AjaxProxyTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    ::setenv("ATELIER_CA_BUNDLE", target.caFile().c_str(), 1);
    auto& server = start();
    auto custom = std::make_shared<CustomURLHandler>();
    // Requests to the reserved host container.projects go to this object, which reads and writes
    // under the projects folder.
    custom->handlers["container.projects"] = std::make_shared<LoadSaveModuleWebObject>(projects);
    ajax = AjaxProxy::create(server, client, custom);
  }
  void TearDown() override {
    ::unsetenv("ATELIER_CA_BUNDLE");
    ProxyTest::TearDown();
  }
  // With the target on port 4433, "/v1/items" becomes "/__tzr_proxy/localhost:4433/v1/items".
  std::string proxied(const std::string& rest) const {
    return "/__tzr_proxy/localhost:" + std::to_string(target.port()) + rest;
  }

  // The target answers by path: /fail* is a 500, /trickle sends its body 250 ms per byte, /silent
  // waits 4000 ms before answering, /elsewhere redirects, and every other path gets a gzipped JSON
  // 201 with two cookies.
  TlsTestServer target{[](const SeenRequest& request) -> TestReply {
    using std::chrono::milliseconds;
    if (request.target.starts_with("/fail")) return {500, {{"Content-Type", "text/plain"}}, "it broke"};
    if (request.target == "/trickle") return {200, {{"Content-Type", "text/plain"}}, "twelve bytes", {}, milliseconds(250)};
    if (request.target == "/silent") return {200, {{"Content-Type", "text/plain"}}, "too late", milliseconds(4000)};
    if (request.target == "/elsewhere") return {302, {{"Location", "https://127.0.0.1:" + request.headers.at("host").substr(10) + "/x"}}, ""};
    return {201,
            {{"Content-Type", "application/json; charset=utf-8"},
             {"Content-Encoding", "gzip"},
             {"X-Target", "yes"},
             {"Set-Cookie", "sid=abc; Domain=localhost; Path=/api; Secure; HttpOnly; Expires=Wed, 21 Oct 2037 07:28:00 GMT"},
             {"Set-Cookie", "plain=1"}},
            gzipped(R"({"ok":true})")};
  }};
  // Built without a jar path, unlike the clients in the cookie test that pass one.
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>(std::nullopt);
  std::filesystem::path projects = freshDirectory("ajax-projects");
  std::shared_ptr<AjaxProxy> ajax;
};

TEST_F(AjaxProxyTest, ForwardsOverHttpsAndRewritesTheAnswer) {
  // The page's marker field __tzr_proxy must be stripped and its User-Agent extended before the
  // request reaches the target.
  auto response = exchange(port(), requestText("POST", proxied("/v1/items?x=1"), port(),
                                               "Content-Type: application/json\r\nX-Test: t\r\n"
                                               "User-Agent: PageAgent\r\n__tzr_proxy: 1\r\n",
                                               R"({"name":"a"})"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"ok":true})") << "decoded";
  EXPECT_FALSE(response->header("content-encoding"));
  EXPECT_EQ(response->header("x-target"), "yes");
  EXPECT_EQ(response->header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response->header("access-control-allow-origin"), "http://localhost:8080");
  // Both Set-Cookie fields come back joined by a comma: Domain and Secure are dropped, Path=/api
  // becomes Path=/, GMT becomes UTC, and plain=1 gains Path=/.
  EXPECT_EQ(response->header("set-cookie"),
            "sid=abc; Path=/; HttpOnly; Expires=Wed, 21 Oct 2037 07:28:00 UTC, plain=1; Path=/");

  auto seen = target.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/items?x=1");
  EXPECT_EQ(seen[0].body, R"({"name":"a"})");
  EXPECT_EQ(seen[0].headers["x-test"], "t");
  // The app's agent is appended after a blank to the page's own value.
  EXPECT_EQ(seen[0].headers["user-agent"], "PageAgent " + AppInfo::userAgent());
  EXPECT_FALSE(seen[0].headers.contains("__tzr_proxy"));
  // Host names the target itself, not the proxy the page addressed.
  EXPECT_EQ(seen[0].headers["host"], "localhost:" + std::to_string(target.port()));
}

TEST_F(AjaxProxyTest, UserAgentRuleErrorsAndUnreachableTargets) {
  exchange(port(), requestText("GET", proxied("/a"), port(), "User-Agent: X " + AppInfo::userAgent() + "\r\n"));
  exchange(port(), requestText("GET", proxied("/b"), port()));
  auto seen = target.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["user-agent"], "X " + AppInfo::userAgent()) << "already ends with it";
  EXPECT_EQ(seen[1].headers["user-agent"], AppInfo::userAgent()) << "a blank and the agent (trimmed on the wire)";

  // A target's error status and body pass through unchanged.
  auto failed = exchange(port(), requestText("GET", proxied("/fail"), port()));
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "it broke");

  LogCapture log;
  // Nothing listens on port 1, so the target can't be reached; the proxy answers 502 and logs the
  // message checked next.
  auto closed = exchange(port(), requestText("GET", "/__tzr_proxy/127.0.0.1:1/x", port()));
  EXPECT_EQ(closed->status, 502);
  EXPECT_TRUE(log.contains("Invlaid headers"));
  // With nothing after the marker the answer names the missing URL, while an empty URL after the
  // slash is a 404.
  EXPECT_EQ(exchange(port(), requestText("GET", "/__tzr_proxy", port()))->body, "Missing Original URL");
  EXPECT_EQ(exchange(port(), requestText("GET", "/__tzr_proxy/", port()))->status, 404);
}

// Two clients use one jar file: the first is destroyed at the end of the inner block, and the
// second, opened on the same path, must still send the cookie the first received.
TEST_F(AjaxProxyTest, CookiesOfNativeRequestsAreSharedAndKept) {
  auto jar = freshDirectory("jar") / "cookies.txt";
  auto fetch = [&](HttpClient& native, const std::string& path) {
    bool done = false;
    native.perform({"GET", "https://localhost:" + std::to_string(target.port()) + path, {}, std::nullopt, 10},
                   [&](auto) { done = true; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return done; }, 20));
  };
  {
    HttpClient first(jar);
    fetch(first, "/sets-cookies");
    fetch(first, "/same-client");
  }
  EXPECT_TRUE(std::filesystem::exists(jar));
  HttpClient second(jar);
  fetch(second, "/next-run");
  auto seen = target.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The first request has no cookie yet; plain=1 goes out from then on, while sid never does
  // because its Path=/api covers none of these paths.
  EXPECT_FALSE(seen[0].headers.contains("cookie"));
  EXPECT_EQ(seen[1].headers["cookie"], "plain=1");
  EXPECT_EQ(seen[2].headers["cookie"], "plain=1") << "read back from the jar";
  // Removing localhost's cookies leaves the fourth request with none.
  second.removeCookies("localhost");
  fetch(second, "/after-removal");
  EXPECT_FALSE(target.requests()[3].headers.contains("cookie"));
}

// The page's Cookie field (its copies of the service's cookies and its own)
// and the native engine's cookies leave as one field; for a name both have,
// the engine's value goes: it saw every answer of the service.
TEST_F(AjaxProxyTest, PageAndNativeCookiesLeaveAsOneField) {
  // This first request lets the engine receive sid and plain from the target's answer.
  exchange(port(), requestText("GET", proxied("/sets-cookies"), port()));
  // The page sends stale copies of plain and sid plus its own mine twice; /api/list lies under
  // sid's Path=/api, so the engine holds both of its cookies for this request.
  exchange(port(), requestText("GET", proxied("/api/list"), port(), "Cookie: plain=stale; mine=2; sid=old; mine=3\r\n"));
  exchange(port(), requestText("GET", proxied("/elsewhere"), port(), "Cookie: mine=2\r\n"));
  auto seen = target.requests();
  ASSERT_EQ(seen.size(), 4u);
  auto cookieFields = [](const SeenRequest& request) {
    std::vector<std::string> values;
    for (const auto& [name, value] : request.fields) {
      if (name == "cookie") values.push_back(value);
    }
    return values;
  };
  auto sent = cookieFields(seen[1]);
  ASSERT_EQ(sent.size(), 1u) << "one Cookie field";
  std::vector<std::string> items;
  // Splits the one field at "; ": for "a=1; b=2" the first find stops at 3 giving a=1, the next
  // search starts at 5 and finds nothing, so substr takes the rest, b=2, and start jumps to the
  // end.
  for (size_t start = 0; start < sent[0].size();) {
    auto end = sent[0].find("; ", start);
    items.push_back(sent[0].substr(start, end - start));
    start = end == std::string::npos ? sent[0].size() : end + 2;
  }
  // Only the set of items is checked, so sorting removes any dependence on their order within the
  // field.
  std::sort(items.begin(), items.end());
  // The engine's plain=1 and sid=abc replace the page's copies, and the first mine=2 wins over
  // mine=3.
  EXPECT_THAT(items, ElementsAre("mine=2", "plain=1", "sid=abc"));
  // /elsewhere lies outside Path=/api, so the engine contributes only plain, placed ahead of the
  // page's mine.
  EXPECT_THAT(cookieFields(seen[2]), ElementsAre("plain=1; mine=2")) << "the engine's first";
  EXPECT_TRUE(cookieFields(seen[3]).empty()) << "the page's cookies stay with the origin it addressed";
}

// What the web view says about its own connection to us stays on that hop:
// the connection to the target is kept for the next request whatever it says.
TEST_F(AjaxProxyTest, TheWebViewsConnectionFieldsStayOnItsHop) {
  // Close, keep-alive with its own Keep-Alive field, nothing, and close again: whatever the web
  // view sends, the target must see a single connection.
  const std::vector<std::string> fields = {
      "Connection: close\r\n",
      "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\n",
      "",
      "Connection: close\r\n",
  };
  for (const auto& field : fields) {
    auto response = exchange(port(), requestText("GET", proxied("/v1/items"), port(), field));
    ASSERT_TRUE(response) << field;
    EXPECT_EQ(response->status, 201) << field;
  }
  // All four requests reached the target over one connection, so no close from the page ended it.
  EXPECT_EQ(target.connections(), 1u);
  for (const auto& seen : target.requests()) {
    EXPECT_FALSE(seen.headers.contains("connection")) << seen.headers.at("connection");
    EXPECT_FALSE(seen.headers.contains("keep-alive"));
  }
}

// Proxied answers need nothing of the main thread, which may be busy.
TEST_F(AjaxProxyTest, AnswersWhileTheMainThreadIsBusy) {
  // The request runs on its own thread while the test's thread only waits on the future and never
  // runs the main queue, so the answer must come without it.
  auto answer = std::async(std::launch::async, [&] {
    RawConnection connection(port());
    connection.send(requestText("GET", proxied("/v1/items"), port()));
    return connection.readResponse();
  });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto response = answer.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"ok":true})");
}

// No byte for the idle limit fails a request; a slow answer that keeps
// coming finishes however long it takes.
TEST_F(AjaxProxyTest, TimeOutIsAnIdleLimit) {
  // A second proxy on the same server, with an idle limit of 2 and the first proxy's custom
  // handler.
  auto patient = AjaxProxy::create(*proxy, client, ajax->customHandler(), 2);
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // /trickle's twelve bytes arrive 250 ms apart, about 2.75 s in all but never 2 s of silence, so
  // it succeeds; /silent sends nothing for 4000 ms and becomes a 502.
  const std::vector<Case> cases = {
      {"/trickle", 200, "twelve bytes"},
      {"/silent", 502, ""},
  };
  for (const auto& c : cases) {
    auto response = exchange(port(), requestText("GET", proxied(c.path), port()));
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path << ": " << response->body;
    // A 502's body isn't fixed, so only non-empty expected bodies are compared.
    if (!c.body.empty()) {
      EXPECT_EQ(response->body, c.body) << c.path;
    }
  }
}

// Bodies too large to keep in memory wait in a file and reach the target,
// or the reserved host's object, byte for byte.
TEST_F(AjaxProxyTest, LargeBodiesArriveWhole) {
  // 3 MiB plus 7 bytes, 3145735 in all; the letter pattern also shifts with each 4096-byte block,
  // so a block repeated, dropped or out of order changes the bytes.
  std::string body(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  struct Case {
    std::string method;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"POST", proxied("/upload")},
      {"PUT", proxied("/upload")},
      {"POST", "/__tzr_proxy/container.projects/p/large.tzp"},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    auto response = exchange(port(), requestText(c.method, c.target, port(),
                                                 "Content-Type: application/octet-stream\r\n", body));
    ASSERT_TRUE(response) << c.method << " " << c.target;
    EXPECT_LT(response->status, 300) << c.method << " " << c.target;
    // The reserved host's request never reaches the target, so it doesn't count towards sent; its
    // bytes are checked in the saved file after the loop.
    if (c.target.starts_with("/__tzr_proxy/container.projects")) continue;
    auto seen = target.requests();
    ASSERT_EQ(seen.size(), ++sent);
    EXPECT_EQ(seen.back().method, c.method);
    // The target must get a Content-Length equal to the whole body.
    EXPECT_EQ(seen.back().headers["content-length"], std::to_string(body.size()));
    EXPECT_TRUE(seen.back().body == body) << c.method << ": " << seen.back().body.size() << " bytes";
  }
  std::ifstream saved(projects / "p/large.tzp", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(saved), {}) == body);
}

TEST_F(AjaxProxyTest, ReservedHostsNeverLeaveTheMachine) {
  // Saving to the reserved host answers with the saved path, and listing the folder returns the
  // file's name as JSON.
  auto saved = exchange(port(), requestText("POST", "/__tzr_proxy/container.projects/p/one.tzp", port(),
                                            "Content-Type: application/octet-stream\r\n", "project"));
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->body, "/p/one.tzp");
  auto listing = exchange(port(), requestText("GET", "/__tzr_proxy/container.projects/p/", port()));
  EXPECT_EQ(listing->body, R"({"files":["one.tzp"]})");
  auto withoutBody = exchange(port(), requestText("POST", "/__tzr_proxy/container.projects/p/two.tzp", port()));
  EXPECT_EQ(withoutBody->body, "Body empty") << "a request without body headers carries no body";
  // None of these requests may reach the target.
  EXPECT_TRUE(target.requests().empty());
}

}  // namespace
}  // namespace atelier::test
