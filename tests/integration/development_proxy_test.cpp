/*
 * Tests forwarding of page requests and WebSocket upgrades to a development server set through
 * DevelopmentWebApp::setServer. A local DevelopmentTestServer records each request head, echoes
 * tunnel bytes and counts connections the client closed. Forwarding tests call startForwarding,
 * which sets the server before start(); the last fixture test starts without a server set. A
 * separate test checks which URLs DevelopmentServer::parse accepts and what authority and start
 * path it keeps.
 */
#include "integration/proxy_fixture.h"
#include "serving/development_web_app.h"
#include "support/development_test_server.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace atelier::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// More than one buffer of the tunnel, with every byte value.
std::string pageBytes() {
  std::string page;
  // Since 7 and 256 share no factor, i*7 % 256 runs through all 256 values in each 256 steps of i.
  for (int i = 0; i < 100'000; ++i) page += static_cast<char>(i * 7 % 256);
  return page;
}

std::string upgradeRequest(uint16_t port, const std::string& origin) {
  // A complete WebSocket upgrade request from the given origin; its fixed key lets a test find it
  // again in the forwarded head.
  return requestText("GET", "/?token=abc", port,
                     "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\nOrigin: " + origin + "\r\n");
}

// Waits for what another thread does, without judging how long it took.
template <class Condition>
bool eventually(Condition condition) {
  // Checks up to 500 times, 20 ms apart, about 10 s in all, then once more so the last state
  // decides.
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return condition();
}

class DevelopmentProxyTest : public ProxyTest {
 protected:
  void TearDown() override {
    ProxyTest::TearDown();
    // The development server setting is static, so it is cleared after each test to keep later
    // tests outside development mode.
    DevelopmentWebApp::setServer(std::nullopt);
  }
  void startForwarding() {
    // The server is set before start(), the order every forwarding test here relies on.
    DevelopmentWebApp::setServer(DevelopmentServer::parse("http://127.0.0.1:" + std::to_string(dev.port()) + "/").value());
    start();
  }
  std::string ownOrigin() const { return "http://localhost:" + std::to_string(port()); }

  DevelopmentTestServer dev{pageBytes()};
};

TEST_F(DevelopmentProxyTest, APageIsForwardedWithTheSameBytesAndTheDevelopmentServersOwnHostAndOrigin) {
  startForwarding();
  auto response = get("/src/main.js?v=2", "Origin: " + ownOrigin() + "\r\nReferer: " + ownOrigin() + "/index.html\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("content-type"), "text/javascript");
  EXPECT_TRUE(response->body == pageBytes());

  auto heads = dev.heads();
  ASSERT_EQ(heads.size(), 1u);
  // Host, Origin and Referer must arrive rewritten from the proxy's own origin to the development
  // server's, and no field may name the proxy's port.
  auto devOrigin = "http://127.0.0.1:" + std::to_string(dev.port());
  EXPECT_THAT(heads[0], HasSubstr("GET /src/main.js?v=2 HTTP/1.1\r\n"));
  EXPECT_THAT(heads[0], HasSubstr("\r\nHost: 127.0.0.1:" + std::to_string(dev.port()) + "\r\n"));
  EXPECT_THAT(heads[0], HasSubstr("\r\nOrigin: " + devOrigin + "\r\n"));
  EXPECT_THAT(heads[0], HasSubstr("\r\nReferer: " + devOrigin + "/index.html\r\n"));
  EXPECT_THAT(heads[0], Not(HasSubstr("localhost:" + std::to_string(port()))));
}

TEST_F(DevelopmentProxyTest, TheAppsOwnRoutesAndOtherSitesRequestsAreNeverForwarded) {
  startForwarding();
  EXPECT_EQ(get("/_webapp/index.html")->status, 200);  // the bundled app, still ours
  // The app's own prefixes, and a percent-encoded spelling of one, stay with the app and must not
  // be answered with a forwarded 200.
  for (const auto* target : {"/_file/etc/passwd", "/_data/x", "/__tzr_proxy/x", "/%5Ffile/x"}) {
    EXPECT_NE(get(target)->status, 200) << target;
  }
  // A foreign Origin, a cross-site fetch, or an upgrade from another port's origin is refused with
  // 403, and the development server never sees a head.
  EXPECT_EQ(get("/src/main.js", "Origin: http://evil.example\r\n")->status, 403);
  EXPECT_EQ(get("/src/main.js", "Sec-Fetch-Site: cross-site\r\n")->status, 403);
  EXPECT_EQ(exchange(port(), upgradeRequest(port(), "http://localhost:1"))->status, 403);
  EXPECT_THAT(dev.heads(), IsEmpty());
}

TEST_F(DevelopmentProxyTest, AWebSocketIsEchoedThroughTheTunnelAndClosesWhenThePageCloses) {
  startForwarding();
  {
    RawConnection page(port());
    // The first payload goes out in the same write as the upgrade head, so the tunnel must forward
    // bytes already read past the header.
    page.send(upgradeRequest(port(), ownOrigin()) + "first");
    auto handshake = page.readResponse();
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->status, 101);
    EXPECT_EQ(page.receive(5), "first");  // bytes sent right behind the header follow it
    page.send("hello again");
    EXPECT_EQ(page.receive(11), "hello again");
  }
  // Leaving the block closes the page's connection, after which the development server must see
  // its side closed once.
  EXPECT_TRUE(eventually([&] { return dev.closedByClient() == 1; }));
  ASSERT_EQ(dev.heads().size(), 1u);
  EXPECT_THAT(dev.heads()[0], HasSubstr("\r\nConnection: Upgrade\r\n"));
  EXPECT_THAT(dev.heads()[0], HasSubstr("\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"));
}

TEST_F(DevelopmentProxyTest, TheTunnelClosesWhenTheDevelopmentServerClosesOrTheAppStops) {
  startForwarding();
  RawConnection closedByServer(port());
  closedByServer.send(upgradeRequest(port(), ownOrigin()));
  ASSERT_EQ(closedByServer.readResponse()->status, 101);
  closedByServer.send("bye");
  // After the page sends bye, the tunnel is expected to be closed from the far side.
  EXPECT_TRUE(closedByServer.closedByPeer());

  RawConnection open(port());
  open.send(upgradeRequest(port(), ownOrigin()));
  ASSERT_EQ(open.readResponse()->status, 101);
  // Destroying the proxy stops the app: the open tunnel must close on both sides, and only this
  // one counts as closed by the client, since the first ended from the server's side.
  proxy.reset();
  EXPECT_TRUE(open.closedByPeer());
  EXPECT_TRUE(eventually([&] { return dev.closedByClient() == 1; }));
}

TEST_F(DevelopmentProxyTest, AnUnreachableDevelopmentServerIsABadGateway) {
  // The port of a server that has just been destroyed, so nothing listens on it.
  uint16_t vacant;
  {
    DevelopmentTestServer gone("");
    vacant = gone.port();
  }
  DevelopmentWebApp::setServer(DevelopmentServer::parse("http://127.0.0.1:" + std::to_string(vacant) + "/").value());
  start();
  auto response = get("/index.html");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 502);
}

TEST_F(DevelopmentProxyTest, OutsideDevelopmentModeNothingIsForwarded) {
  start();
  // Without a development server set, a path the app lacks is a 404 and an upgrade isn't accepted.
  EXPECT_EQ(get("/src/main.js")->status, 404);
  auto upgrade = exchange(port(), upgradeRequest(port(), ownOrigin()));
  ASSERT_TRUE(upgrade);
  EXPECT_NE(upgrade->status, 101);
  EXPECT_THAT(dev.heads(), IsEmpty());
}

TEST(DevelopmentServer, OnlyPlainHttpAddressesAreForwarded) {
  struct Case {
    const char* url;
    bool accepted;
    const char* authority;
    const char* startPath;
  };
  // Only http URLs with a host and a non-zero port pass; without a path the start path is /, and
  // the query is kept while the fragment is dropped.
  const Case cases[] = {
      {"http://localhost:5173/", true, "localhost:5173", "/"},
      {"http://dev.example.com", true, "dev.example.com", "/"},
      {"http://[::1]:8080/editor/index.html?debug=1#top", true, "[::1]:8080", "/editor/index.html?debug=1"},
      {"https://localhost:5173/", false, "", ""},
      {"http://localhost:0/", false, "", ""},
      {"http:///index.html", false, "", ""},
      {"localhost:5173", false, "", ""},
  };
  for (const auto& c : cases) {
    auto server = DevelopmentServer::parse(c.url);
    EXPECT_EQ(server.has_value(), c.accepted) << c.url;
    if (!server || !c.accepted) continue;
    EXPECT_EQ(server->authority(), c.authority) << c.url;
    EXPECT_EQ(server->startPath, c.startPath) << c.url;
  }
}

}  // namespace
}  // namespace atelier::test
