#include "core/app_paths.h"
#include "core/confined_open.h"
#include "core/main_queue.h"
#include "http/file_access_policy.h"
#include "http/local_url.h"
#include "http/proxy_address.h"
#include "integration/proxy_fixture.h"
#include "serving/local_storage_controller.h"
#include "storage/file_system_storage.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <fstream>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& relative) {
  std::ifstream in(fs::path(ATELIER_TEST_FIXTURES_DIR) / "testFiles/webapp" / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ProxyTest, ServesTheWebApplicationWithoutCrossOriginHeaders) {
  start();
  auto response = get("/_webapp/index.html");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, fixture("index.html"));
  EXPECT_EQ(response->header("content-type"), "text/html");
  EXPECT_EQ(response->header("cache-control"), "no-cache");
  EXPECT_FALSE(response->header("access-control-allow-origin"));

  EXPECT_EQ(get("/_webapp/css/site.css")->header("content-type"), "text/css");
  EXPECT_EQ(get("/_webapp/")->status, 404) << "no index file, no listing";
  EXPECT_EQ(get("/_webapp/missing.js")->status, 404);
  EXPECT_EQ(exchange(port(), requestText("POST", "/_webapp/index.html", port(), "", "x"))->status, 404);
  // HEAD is not GET: no handler takes it.
  EXPECT_EQ(exchange(port(), requestText("HEAD", "/_webapp/index.html", port()))->status, 404);
}

TEST_F(ProxyTest, AnswersSingleByteRangesAndConditionalRequests) {
  start();
  const auto data = fixture("data.bin");
  const auto size = std::to_string(data.size());
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::optional<std::string> contentRange;
  };
  const std::vector<Case> cases = {
      {"bytes=0-4", 206, data.substr(0, 5), "bytes 0-4/" + size},
      {"bytes=99990-", 206, data.substr(99990), "bytes 99990-99999/" + size},
      {"bytes=-3", 206, data.substr(data.size() - 3), "bytes 99997-99999/" + size},
      {"bytes=10-5000000", 206, data.substr(10), "bytes 10-99999/" + size},
      {"bytes=100000-", 416, "", "bytes */" + size},
      {"bytes=99999999999999999999-", 200, data, std::nullopt},  // not a number: ignored
      {"bytes=0-1,5-6", 200, data, std::nullopt},
      {"lines=1-2", 200, data, std::nullopt},
      {"bytes=5-1", 200, data, std::nullopt},
  };
  for (const auto& c : cases) {
    auto response = get("/_webapp/data.bin", "Range: " + c.range + "\r\n");
    ASSERT_TRUE(response) << c.range;
    EXPECT_EQ(response->status, c.status) << c.range;
    EXPECT_EQ(response->body == c.body, true) << c.range;
    EXPECT_EQ(response->header("content-range"), c.contentRange) << c.range;
  }

  auto first = get("/_webapp/data.bin");
  auto etag = first->header("etag").value();
  auto modified = first->header("last-modified").value();
  auto unchanged = get("/_webapp/data.bin", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_TRUE(unchanged->body.empty());
  EXPECT_EQ(get("/_webapp/data.bin", "If-Modified-Since: " + modified + "\r\n")->status, 304);
  EXPECT_EQ(get("/_webapp/data.bin", "If-None-Match: \"other\"\r\n")->status, 200);
  EXPECT_EQ(get("/_webapp/data.bin", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n")->status, 200);
}

TEST_F(ProxyTest, RoutesGoToTheirHandlerOnTheMainThreadWithTheRemainingPath) {
  auto& server = start();
  struct Seen {
    std::string path;
    bool onMain;
    std::optional<std::string> body;
    std::string header;
  };
  std::vector<Seen> seen;
  server.registerRoute("_data", [&](std::shared_ptr<HttpRequest> request, std::string remaining, HeaderTable headers,
                                   std::shared_ptr<ResponseHandler> responseHandler) {
    seen.push_back({remaining, MainQueue::isMainThread(), request->body, headers["X-Probe"]});
    responseHandler->addHeader("X-Added", "one");
    responseHandler->addHeader("X-Added", "two");
    // Completed later, from another thread.
    later.start([responseHandler] { responseHandler->complete(HttpResponse::text("ok")); });
  });

  auto response = get("/_data/a/b%20c.json?x=1", "X-Probe: p\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "ok");
  EXPECT_EQ(response->header("x-added"), "one, two");
  EXPECT_EQ(response->header("access-control-allow-credentials"), "true");
  EXPECT_EQ(response->header("access-control-allow-origin"), "http://localhost:8080");

  get("/_data");
  exchange(port(), requestText("POST", "/_data/post", port(), "Content-Type: application/json\r\n", "{\"a\":1}"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/a/b c.json");
  EXPECT_TRUE(seen[0].onMain);
  EXPECT_EQ(seen[0].header, "p");
  EXPECT_FALSE(seen[0].body.has_value()) << "a GET without body headers carries none";
  EXPECT_EQ(seen[1].path, "");
  EXPECT_EQ(seen[2].body, "{\"a\":1}");

  EXPECT_EQ(get("/_unknown/x")->status, 404);
  EXPECT_EQ(get("/")->status, 404);
}

TEST_F(ProxyTest, DataRouteReadsTheLayeredStorage) {
  auto& server = start();
  auto files = std::make_shared<FileSystemStorage>(FileSystemStorage::AtDirectory{freshDirectory("data-route")}, false);
  ASSERT_TRUE(files->createFile("font bytes", "fonts/a.woff", false));
  auto controller = LocalStorageController::create(
      server, std::make_shared<MultiLevelFileStorage>(std::vector<std::shared_ptr<FileStorageProtocol>>{files}));
  auto found = get("/_data/fonts/a.woff");
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(found->body, "font bytes");
  EXPECT_EQ(found->header("access-control-allow-origin"), "http://localhost:8080");
  auto missing = get("/_data/fonts/none.woff");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->header("x-storage-error"), "100");
  EXPECT_EQ(get("/_data/a..b/x")->status, 400);
}

TEST_F(ProxyTest, FileRouteServesOnlyPermittedFiles) {
  start();
  FileAccessPolicy::resetForTesting();
  auto mine = AppPaths::temporaryDirectory() / "a b.png";
  std::ofstream(mine) << "rendition";
  auto address = LocalURL::fromPath(mine).encoded();
  EXPECT_EQ(address, "http://localhost:" + std::to_string(port()) + "/_file" +
                         LocalURL::fromPath(mine).url.substr(std::string("file://").size()));
  EXPECT_NE(address.find("a%20b.png"), std::string::npos);

  auto target = address.substr(address.find("/_file"));
  auto response = get(target);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "rendition");
  EXPECT_EQ(response->header("content-type"), "image/png");
  EXPECT_EQ(response->header("access-control-allow-origin"), "http://localhost:8080");

  // Outside every permitted root, or escaping one through "..", or missing.
  auto elsewhere = freshDirectory("elsewhere") / "secret.txt";
  std::ofstream(elsewhere) << "secret";
  LogCapture log;
  const std::vector<std::string> refusedPaths = {
      elsewhere.string(), "/etc/passwd",
      (AppPaths::temporaryDirectory() / "../../../").string() + elsewhere.relative_path().string(),
      (AppPaths::temporaryDirectory() / "missing.png").string()};
  for (const auto& path : refusedPaths) {
    auto refused = get("/_file" + path);
    EXPECT_EQ(refused->status, 404) << path;
    EXPECT_EQ(refused->body, "Not Found");
  }
  EXPECT_EQ(log.texts().size(), 4u);

  // A folder the user chose becomes servable.
  FileAccessPolicy::allow(elsewhere.parent_path());
  EXPECT_EQ(get("/_file" + elsewhere.string())->body, "secret");
  FileAccessPolicy::resetForTesting();
}

// The address of a local file on the file route, as the page is handed it.
std::string fileTarget(const fs::path& path) {
  auto address = LocalURL::fromPath(path).encoded();
  return address.substr(address.find("/_file"));
}

TEST_F(ProxyTest, FileRouteServesPicturesButNeverCookieStoresSettingsOrLogs) {
  start();
  FileAccessPolicy::resetForTesting();
  const auto cache = AppPaths::cacheDirectory();
  const auto data = AppPaths::dataDirectory();
  struct Case {
    fs::path file;
    int status;
  };
  const std::vector<Case> cases = {
      {cache / "imagesv2/0cc175b9c0f1b6a831c399e269772661/previews/500.jpg", 200},
      {cache / "icons/92eb5ffee6ae2fec3ad71c777531578f.png", 200},
      {data / "Retained Images/ctx/picture.jpg", 200},
      {data / "File Storage/unprotectedFileStorage/downloads/d.png", 200},
      {AppPaths::temporaryDirectory() / "0f8fad5bd9cb469fa16570867728950e.png", 200},
      {data / "cookies.txt", 404},
      {data / "WebKit/cookies.db", 404},
      {data / "WebKit/localstorage/http_localhost_1234.localstorage", 404},
      {cache / "WebKit/NetworkCache/Version 16/Records/entry", 404},
      {AppPaths::configDirectory() / "settings.json", 404},
      {AppPaths::logDirectory() / "atelier.log", 404},
      {data / "Update Storage/update.db", 404},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "bytes of " << c.file.filename().string();
  }
  // A link planted among the renditions does not lead out of them.
  auto link = cache / "imagesv2/link.jpg";
  fs::remove(link);
  fs::create_symlink(data / "cookies.txt", link);

  LogCapture log;
  for (const auto& c : cases) {
    auto response = get(fileTarget(c.file));
    ASSERT_TRUE(response) << c.file;
    EXPECT_EQ(response->status, c.status) << c.file;
    if (c.status == 200) {
      EXPECT_EQ(response->body, "bytes of " + c.file.filename().string());
    }
  }
  EXPECT_EQ(get(fileTarget(link))->status, 404);
  EXPECT_EQ(log.texts().size(), 8u) << "one line per refusal";

  // The same when the user adds a folder that holds the application's
  // folders (the home folder, say), or one of them: the user's pictures
  // beside them are served, the application's own files as before.
  const auto userPicture = AppPaths::dataHome().parent_path() / "Pictures/holiday.jpg";
  fs::create_directories(userPicture.parent_path());
  std::ofstream(userPicture) << "holiday";
  for (const auto& root : {AppPaths::dataHome().parent_path(), AppPaths::dataHome(), data, cache, fs::path("/")}) {
    FileAccessPolicy::resetForTesting();
    FileAccessPolicy::allow(root);
    for (const auto& c : cases) {
      auto response = get(fileTarget(c.file));
      ASSERT_TRUE(response) << root << ": " << c.file;
      EXPECT_EQ(response->status, c.status) << root << ": " << c.file;
    }
    EXPECT_EQ(get(fileTarget(link))->status, 404) << root;
    bool holdsPicture = isInside(fs::weakly_canonical(userPicture), fs::weakly_canonical(root));
    EXPECT_EQ(get(fileTarget(userPicture))->status, holdsPicture ? 200 : 404) << root;
  }
  FileAccessPolicy::resetForTesting();
  // A single file the user picked, and nothing beside it.
  auto picked = freshDirectory("picked") / "chosen.jpg";
  std::ofstream(picked) << "chosen";
  std::ofstream(picked.parent_path() / "beside.jpg") << "beside";
  FileAccessPolicy::allow(picked);
  EXPECT_EQ(get(fileTarget(picked))->body, "chosen");
  EXPECT_EQ(get(fileTarget(picked.parent_path() / "beside.jpg"))->status, 404);
  FileAccessPolicy::resetForTesting();
}

// Another site's page, or a page on another localhost port (which browsers
// call "same-site" and send no Origin for an <img> or a navigation), may not
// use the proxy, the local files or the storage; our own page and the user
// may.
TEST_F(ProxyTest, ProxyFileAndDataRoutesRefuseOtherPages) {
  auto& server = start();
  FileAccessPolicy::resetForTesting();
  int proxied = 0;
  server.registerRoute(ProxyAddress::kAjaxPrefix, [&](auto, auto, auto, std::shared_ptr<ResponseHandler> handler) {
    ++proxied;
    handler->complete(HttpResponse::text("proxied"));
  });
  server.registerRoute(ProxyAddress::kDataPrefix, [](auto, auto, auto, std::shared_ptr<ResponseHandler> handler) {
    handler->complete(HttpResponse::text("data"));
  });
  auto picture = AppPaths::temporaryDirectory() / "origin.png";
  std::ofstream(picture) << "picture";
  const auto p = std::to_string(port());
  const auto file = fileTarget(picture);
  const std::string save = "/__tzr_proxy/container.projects/p/x.tzp?overwrite=true";
  const std::string fetch = "/__tzr_proxy/service.example/v1/me";
  const std::string data = "/_data/fonts/a.woff";
  const std::string ownPage = "http://localhost:" + p + "/_webapp/index.html";
  const std::string otherPort = "http://localhost:48001";
  struct Case {
    std::string method;
    std::string target;
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", save, "", 200},  // native clients and tools send neither header
      {"POST", save, "Origin: http://localhost:" + p + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"POST", save, "Origin: http://127.0.0.1:" + p + "\r\n", 200},
      {"POST", save, "Origin: http://[::1]:" + p + "\r\n", 200},
      {"POST", save, "Origin: http://evil.example\r\n", 403},
      {"POST", save, "Origin: null\r\n", 403},
      {"POST", save, "Origin: http://localhost:" + std::to_string(port() + 1) + "\r\n", 403},
      {"POST", save, "Origin: https://localhost:" + p + "\r\n", 403},
      {"POST", save, "Sec-Fetch-Site: cross-site\r\n", 403},
      // The development server's origin is any program's that binds its port.
      {"POST", save, "Origin: http://localhost:8080\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"POST", save, "Origin: http://localhost:8080\r\n", 403},
      {"GET", fetch, "Origin: http://localhost:8080\r\n", 403},
      // A page on another port: an <img>, a navigation, a form.
      {"GET", fetch, "Sec-Fetch-Site: same-site\r\nSec-Fetch-Dest: image\r\n", 403},
      {"GET", fetch, "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\n", 403},
      {"POST", save, "Origin: " + otherPort + "\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"GET", fetch, "Sec-Fetch-Site: same-origin\r\n", 200},
      {"GET", file, "", 200},
      {"GET", file, "Sec-Fetch-Site: same-origin\r\n", 200},
      {"GET", file, "Sec-Fetch-Site: none\r\n", 200},  // the user typed the address
      {"GET", file, "Sec-Fetch-Site: same-site\r\nSec-Fetch-Dest: image\r\n", 403},
      {"GET", file, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET", file, "Origin: http://evil.example\r\n", 403},
      // Browsers without fetch metadata still tell the page they come from.
      {"GET", file, "Referer: " + ownPage + "\r\n", 200},
      {"GET", file, "Referer: " + otherPort + "/page.html\r\n", 403},
      {"GET", file, "Referer: http://evil.example/\r\n", 403},
      {"GET", fetch, "Referer: " + otherPort + "\r\n", 403},
      {"GET", file, "Sec-Fetch-Site: same-origin\r\nReferer: " + ownPage + "\r\n", 200},
      {"GET", data, "", 200},
      {"GET", data, "Sec-Fetch-Site: same-origin\r\nReferer: " + ownPage + "\r\n", 200},
      {"GET", data, "Sec-Fetch-Site: same-site\r\n", 403},
      {"GET", data, "Origin: http://localhost:8080\r\n", 403},
      {"GET", data, "Referer: " + otherPort + "/\r\n", 403},
      // The application's own files are not theirs to refuse.
      {"GET", "/_webapp/index.html", "Sec-Fetch-Site: cross-site\r\n", 200},
  };
  LogCapture log;
  int refused = 0;
  int allowedProxied = 0;
  for (const auto& c : cases) {
    auto body = c.method == "POST" ? std::string("project") : std::string();
    auto headers = c.headers + (body.empty() ? "" : "Content-Type: text/plain\r\n");
    auto response = exchange(port(), requestText(c.method, c.target, port(), headers, body));
    ASSERT_TRUE(response) << c.target << " " << c.headers;
    EXPECT_EQ(response->status, c.status) << c.target << " " << c.headers;
    if (c.status == 403) ++refused;
    if (c.status == 200 && c.target.starts_with("/__tzr_proxy")) ++allowedProxied;
  }
  EXPECT_EQ(proxied, allowedProxied) << "a refused request never reaches the proxy";
  ASSERT_EQ(log.texts().size(), static_cast<size_t>(refused));
  for (const auto& text : log.texts()) EXPECT_THAT(text, ::testing::StartsWith("Refused a request from another site ("));
  FileAccessPolicy::resetForTesting();
}

TEST_F(ProxyTest, AHandlerThatThrowsIsAnsweredWith500) {
  auto& server = start();
  server.registerRoute("_throws", [](auto, auto, auto, auto) -> void { throw std::runtime_error("listing failed"); });
  server.registerRoute("_answersThenThrows", [](auto, auto, auto, std::shared_ptr<ResponseHandler> handler) {
    handler->complete(HttpResponse::text("answered"));
    throw std::runtime_error("too late to matter");
  });
  // The same guard where the server calls its own handlers.
  HttpServer bare;
  bare.addHandler([](const HttpRequest&) { return true; },
                  [](std::shared_ptr<HttpRequest>, HttpServer::Completion) { throw std::logic_error("broken"); });
  auto barePort = bare.start(0).value();
  struct Case {
    uint16_t port;
    std::string target;
    int status;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {port(), "/_throws/list", 500, "A route handler failed on GET /_throws/list: listing failed"},
      {port(), "/_answersThenThrows/x", 200, "A route handler failed on GET /_answersThenThrows/x: too late to matter"},
      {barePort, "/anything", 500, "A handler failed on GET /anything: broken"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto response = test::exchange(c.port, requestText("GET", c.target, c.port));
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target;
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.logged});
  }
  EXPECT_EQ(get("/_webapp/index.html")->status, 200) << "and the server goes on";
}

TEST_F(ProxyTest, RequestsForOtherHostsAreRefused) {
  start();
  const auto p = std::to_string(port());
  struct Case {
    std::string host;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"localhost:" + p, 200},
                                         {"127.0.0.1:" + p, 200},
                                         {"[::1]:" + p, 200},
                                         {"evil.example:" + p, 403},
                                         {"localhost", 403},
                                         {"localhost:1", 403},
                                         {"localhost.evil.example:" + p, 403}}) {
    auto request = "GET /_webapp/index.html HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n";
    EXPECT_EQ(exchange(port(), request)->status, c.status) << c.host;
  }
  EXPECT_EQ(exchange(port(), "GET /_webapp/index.html HTTP/1.0\r\n\r\n")->status, 403);
  // ::1 listens on the same port.
  EXPECT_EQ(exchange(port(), requestText("GET", "/_webapp/index.html", port()), /*ipv6=*/true)->status, 200);
}

class RecordingCleaner : public WebsiteDataCleaner {
 public:
  void cleanWebviewCache() override { ++cacheCleanings; }
  void removeAllWebsiteData() override { ++removals; }
  int cacheCleanings = 0;
  int removals = 0;
};

TEST_F(ProxyTest, PortIsRememberedAndReplacedWhenTaken) {
  auto cleaner = std::make_shared<RecordingCleaner>();
  auto first = start({}, cleaner).port();
  ASSERT_NE(first, 0);
  EXPECT_EQ(settings->storage().integerForKey("TzProxyPort"), first);
  proxy.reset();
  EXPECT_EQ(start({}, cleaner).port(), first) << "the next start asks for the same port";
  EXPECT_EQ(cleaner->removals, 0);
  proxy.reset();

  // Another program holds the remembered port now.
  auto blocker = std::make_unique<PortHolder>(first);
  ASSERT_TRUE(blocker->bound());

  LogCapture log;
  auto second = start({}, cleaner).port();
  blocker.reset();
  EXPECT_NE(second, first);
  EXPECT_NE(second, 0);
  EXPECT_EQ(settings->storage().integerForKey("TzProxyPort"), second);
  EXPECT_EQ(cleaner->removals, 1);
  EXPECT_EQ(cleaner->cacheCleanings, 4);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.texts()[0], ::testing::StartsWith("Could not start local webserver! "));
  EXPECT_STREQ(log.lines()[0].function, "createWebserver()");
  EXPECT_EQ(get("/_webapp/index.html")->status, 200);
}

}  // namespace
}  // namespace atelier::test
