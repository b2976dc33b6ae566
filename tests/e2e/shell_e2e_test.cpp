// Starts the real application (WebKitGTK under Xvfb) on a probe page that
// calls the bridge and posts what it saw to a loopback endpoint of this test.
#include "core/app_paths.h"
#include "core/hashing.h"
#include "http/http_server.h"
#include "support/catalogue_fixture.h"
#include "support/picture_files.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"
#include "storage/bundle_storages.h"
#include "support/tls_test_server.h"
#include "update_server.h"
#include "updates/ovl_filemap.h"

#include <gmock/gmock.h>
#include <vips/vips.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

// Declared here so that Application's constructor can walk the test's own variables and copy them
// into the child's environment.
extern char** environ;

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Collects the reports the probe page posts.
class ReportServer {
 public:
  // The handler is registered before start(0), so no report can arrive unanswered. Port 0 lets the
  // system pick a free port, which is kept in port_ for url().
  ReportServer() {
    server_.addHandler([](const HttpRequest& request) { return request.path == "/report"; },
                       [this](std::shared_ptr<HttpRequest> request, HttpServer::Completion completion) {
                         {
                           std::lock_guard lock(mutex_);
                           // A missing body parses as "null". With exceptions turned off, a
                           // malformed body is stored as nlohmann's discarded value instead of
                           // throwing on the server's thread, so the test sees it as a report that
                           // matches nothing.
                           reports_.push_back(nlohmann::json::parse(request->body.value_or("null"), nullptr, false));
                         }
                         // Notified after the lock is released. All waiters wake, because each one
                         // waits for its own count rather than for the next report.
                         arrived_.notify_all();
                         // The page posts in no-cors mode and cannot read this answer, but the
                         // request still needs a completion to end.
                         completion(HttpResponse::text("thanks"));
                       });
    port_ = server_.start(0).value();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report"; }
  // Reports pile up over every application run in one test, so the n-th report is asked for by
  // count: a second run waits for 2, a third for 3. The count is 1-based, and the report is copied
  // out under the lock.
  std::optional<nlohmann::json> wait(size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate form also covers reports that arrived before the wait began, and spurious
    // wakeups. If fewer than count reports arrive before the timeout, the result is nullopt.
    if (!arrived_.wait_for(lock, timeout, [&] { return reports_.size() >= count; })) return std::nullopt;
    return reports_[count - 1];
  }

 private:
  HttpServer server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<nlohmann::json> reports_;
};

std::vector<std::string> launchArguments(const fs::path& resources, std::optional<double> requestQuitAfter) {
  std::vector<std::string> arguments = {"--resources=" + resources.string()};
  if (requestQuitAfter) {
    arguments.push_back("--request-quit-after");
    arguments.push_back(std::to_string(*requestQuitAfter));
  }
  return arguments;
}

// Starts the binary as a child through posix_spawn and owns its pid. waitForExit and terminate
// reap the child and set pid_ to -1, so the destructor only kills a child that is still owned.
class Application {
 public:
  // Delegates to the general constructor with the built binary and the options made by
  // launchArguments.
  Application(const fs::path& resources, const fs::path& pdf, std::optional<double> requestQuitAfter = std::nullopt,
              std::vector<std::string> extraEnvironment = {})
      : Application(ATELIER_BINARY, launchArguments(resources, requestQuitAfter), pdf, std::move(extraEnvironment)) {}
  // extraEnvironment replaces variables of the same name.
  Application(std::string binary, std::vector<std::string> options, const fs::path& pdf,
              std::vector<std::string> extraEnvironment) {
    // argv[0] is the binary's path. The char pointers below point into these strings, which live
    // until the constructor returns, and so outlast posix_spawn.
    std::vector<std::string> arguments = {binary};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // GTK, D-Bus and WebKit keep process-lifetime allocations: no leak report for the GUI.
    std::string sanitizer = "ASAN_OPTIONS=";
    // Built from the inherited variables, minus ASAN_OPTIONS (merged below) and any variable an
    // extra entry replaces.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string_view variable = *entry;
      // Matches on the name together with its '='. The extra "ATELIER_RESOURCES=" drops
      // "ATELIER_RESOURCES=/x" but keeps "ATELIER_RESOURCES_DIR=/x". An entry without '=' gives an
      // empty prefix, and every variable starts with that.
      auto replaced = [&](const std::string& extra) { return variable.starts_with(extra.substr(0, extra.find('=') + 1)); };
      if (variable.starts_with("ASAN_OPTIONS=")) {
        // An inherited value is kept and extended with ':'. For example,
        // "ASAN_OPTIONS=abort_on_error=1" becomes "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0".
        sanitizer = std::string(variable) + ":";
      } else if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(), replaced)) {
        environment.emplace_back(variable);
      }
    }
    // Added whether or not the test itself had ASAN_OPTIONS.
    environment.push_back(sanitizer + "detect_leaks=0");
    // Every run gets a PDF path. The tests that print check this file.
    environment.push_back("ATELIER_PRINT_TO_PDF=" + pdf.string());
    // Extras go last, after their names were filtered out above, so each replaced variable appears
    // once, with the extra's value.
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // No file actions, no attributes and no PATH search. On failure pid_ is set to -1, so
    // running() is false and the destructor does nothing.
    if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  // SIGKILL, then waitpid, so that no zombie is left. This only runs while the child has not
  // already been reaped.
  ~Application() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status once it ended by itself (-1 when it did not in time).
  int waitForExit(std::chrono::seconds timeout) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // SIGTERM, then the exit status (-1 when it did not end in time).
  int terminate() {
    ::kill(pid_, SIGTERM);
    return waitForExit(std::chrono::seconds(10));
  }

 private:
  pid_t pid_ = -1;
};

// Where a probe page reports, and the one way it posts a report there.
void writeReportConfig(const fs::path& webapp, const std::string& reportURL, const std::string& extraConfig = "") {
  std::ofstream(webapp / "report-config.js")
      << "window.REPORT_URL = \"" << reportURL << "\";\n"
      << "window.postReport = function (report) {\n"
      << "  return fetch(window.REPORT_URL, { method: 'POST', mode: 'no-cors', body: JSON.stringify(report) });\n"
      << "};\n"
      << extraConfig;
}

// The application's resources with a probe page as the editor's start page.
fs::path probeResources(const std::string& reportURL, const std::string& page = "index.html",
                        const std::string& extraConfig = "") {
  // A copy of the test resources for each call, so a probe never changes the shared resources
  // directory.
  auto resources = freshDirectory("e2e-resources");
  fs::copy(ATELIER_TEST_RESOURCES_DIR, resources, fs::copy_options::recursive);
  // The probe page overwrites the shipped index.html, so the editor opens the probe in its place.
  // report-config.js is then written beside it.
  fs::copy_file(fs::path(ATELIER_E2E_PAGE_DIR) / page, resources / "sync/webapp/index.html",
                fs::copy_options::overwrite_existing);
  writeReportConfig(resources / "sync/webapp", reportURL, extraConfig);
  return resources;
}

// A 1 × 1 PNG among the retained pictures, where the bridge's local files
// live (the renditions' folder is emptied at start when its layout is new).
fs::path renditionFixture() {
  // Under AppPaths::dataDirectory(), where the bridge serves its local files. GLib decodes the PNG
  // into a new buffer, which is freed once written.
  auto path = AppPaths::dataDirectory() / "Retained Images/e2e/1.png";
  fs::create_directories(path.parent_path());
  gsize size = 0;
  guchar* bytes = g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", &size);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  g_free(bytes);
  return path;
}

// Three runs share one resources copy and one ReportServer, so their reports are counted 1, 2, 3
// and 4 in order. The first run checks bridge values, printing and callbacks. The second checks
// that the origin and local storage persist. The third checks the quit handshake.
TEST(ShellEndToEnd, PageTalksToNativeCodeAndKeepsItsOriginAcrossARestart) {
  ReportServer reports;
  auto resources = probeResources(reports.url(), "index.html",
                                  "window.PICTURE_PATH = \"" + renditionFixture().string() + "\";\n");
  // The projects folder lives in the pictures folder.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Needs XDG_CONFIG_HOME from the surrounding test environment. user-dirs.dirs there is where the
  // XDG pictures folder is read from.
  ASSERT_TRUE(config);
  std::ofstream(fs::path(config) / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";

  std::optional<nlohmann::json> first, second;
  auto pdf = freshDirectory("print") / "page.pdf";
  {
    // Scoped so that the application is ended and reaped before the PDF and the report are
    // examined.
    Application app(resources, pdf);
    ASSERT_TRUE(app.running());
    first = reports.wait(1, std::chrono::seconds(60));
    ASSERT_TRUE(first) << "no report from the first run";
    // window.print() → the notification → the page's document → a print web view → the PDF.
    for (int i = 0; i < 600 && !(fs::exists(pdf) && fs::file_size(pdf) > 0); ++i) {
      // At most 600 × 50 ms, that is 30 s, until the PDF exists with a non-zero size.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A non-zero size does not mean the writer has finished, so the file gets a short while more
    // before SIGTERM.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Checked inside the scope. Otherwise the destructor's SIGKILL would end the application
    // first.
    EXPECT_EQ(app.terminate(), 0) << "SIGTERM ends the application cleanly";
  }
  ASSERT_TRUE(fs::exists(pdf)) << "nothing was printed";
  auto text = freshDirectory("print-text") / "page.txt";
  // pdftotext extracts the printed text. The paths sit in single quotes for the shell, so they
  // must not contain one.
  ASSERT_EQ(std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()), 0);
  std::ifstream printed(text);
  std::string printedText((std::istreambuf_iterator<char>(printed)), {});
  // The marker text the probe page printed must appear in the PDF.
  EXPECT_NE(printedText.find("reported and printed"), std::string::npos) << printedText;
  ASSERT_FALSE(first->contains("error")) << first->dump();
  const auto& values = (*first)["values"];
  // Read as a string, which throws if the page reported anything else. Later checks compare
  // against this value.
  const std::string origin = (*first)["origin"];
  EXPECT_EQ(values["shortVersion"], "1.0.0");
  EXPECT_EQ(values["buildNumber"], "1");
  EXPECT_EQ(values["os"], "osx");
  EXPECT_TRUE(values["locale"].is_string());
  EXPECT_EQ(values["getProxyURL"], origin + "/__tzr_proxy/") << "escaped slashes read back as plain ones";
  EXPECT_EQ((*first)["proxyURL"], values["getProxyURL"]);
  EXPECT_TRUE(values["isNetworkReachable"].is_boolean());
  EXPECT_TRUE(values["connectionType"].is_string());
  // The shipped map's timestamp, published at start.
  ApplicationBundleStorage shipped(fs::path(ATELIER_TEST_RESOURCES_DIR) / "sync/bundleStorage/bundle.db");
  // Read from the same bundle.db the application ships, so the two timestamps are compared at
  // their source. An unreadable entry decodes from "".
  auto shippedMap = OVLFilemap::decode(shipped.contents("ovl-filemap.json").value_or(""));
  // ts is optional in the decoded map, so both the map and its timestamp are required before they
  // are dereferenced.
  ASSERT_TRUE(shippedMap && shippedMap->ts);
  EXPECT_EQ(values["currentTimeStamp"], *shippedMap->ts);
  EXPECT_EQ(values["canReadWriteProjectExports"], true);
  EXPECT_EQ(values["canReadWriteTalvoProjectExports"], true);
  EXPECT_EQ((*first)["printReplaced"], true);
  // The user agent the web view sends, as the page read it.
  EXPECT_EQ((*first)["userAgent"], "tzrosx.default.org.atelier.Atelier/1.0.0.1");
  // The editor's origin is localhost on some port, while the report server is 127.0.0.1.
  EXPECT_THAT(origin, ::testing::StartsWith("http://localhost:"));

  // A failure answer with its payload, then the removal of both ids.
  const auto& lock = (*first)["lock"];
  // The two callback ids the bridge gave the orientation.lock call.
  const std::string success = lock["message"]["success"], failure = lock["message"]["failure"];
  EXPECT_EQ(lock["message"]["name"], "orientation.lock");
  EXPECT_EQ(lock["message"]["parameters"], "\"portrait\"");
  // The ids are spliced into JSON text. The array is compared in order: first a failure callback
  // with 1, then the removal of each id.
  EXPECT_EQ(lock["events"], nlohmann::json::parse(R"([["callBackWithID",")" + failure + R"(",1],)"
                                                  R"(["removeCallBackWithID",")" + success + R"("],)"
                                                  R"(["removeCallBackWithID",")" + failure + R"("]])"));
  // The page's own requests through the native proxy and the data route.
  EXPECT_EQ((*first)["saved"], "/e2e/probe.tzp");
  // The listing comes back as JSON text, compared as a string.
  EXPECT_EQ((*first)["listing"], R"({"files":["probe.tzp"]})");
  EXPECT_EQ((*first)["data"]["title"], "Demo photo book");
  // The same listing through XMLHttpRequest, with its HTTP status in front.
  EXPECT_EQ((*first)["xhrListing"], R"(200 {"files":["probe.tzp"]})");
  EXPECT_EQ((*first)["picture"], "1x1") << "the page's own picture request passes";
  // Requests the web view marks as another site's are refused.
  EXPECT_EQ((*first)["crossSitePicture"], "refused");
  // The refused cross-site save must not have reached the disk.
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("HOME")) / "Pictures/Atelier/e2e/cross-site.tzp"));
  EXPECT_EQ((*first)["notificationCallbacks"], 2);
  // The page's own save did reach the projects folder in Pictures.
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("HOME")) / "Pictures/Atelier/e2e/probe.tzp"));

  // An unknown function: only the removals.
  const auto& unknown = (*first)["unknown"];
  // An unknown function gets no success or failure callback, only the two removals.
  EXPECT_EQ(unknown["events"].size(), 2u);
  for (const auto& event : unknown["events"]) EXPECT_EQ(event[0], "removeCallBackWithID");

  {
    // Same resources and same home, so whatever the first run stored is still there.
    Application app(resources, freshDirectory("print-again") / "page.pdf");
    second = reports.wait(2, std::chrono::seconds(60));
    ASSERT_TRUE(second) << "no report from the second run";
    EXPECT_EQ(app.terminate(), 0);
  }
  // The same origin is required for the page's local storage to come back.
  EXPECT_EQ((*second)["origin"], origin) << "the remembered port keeps the page's origin";

  // A quit request asks both close handlers; the application ends only when the page agrees.
  {
    // Makes the options "--request-quit-after 3.000000".
    Application app(resources, freshDirectory("print-third") / "page.pdf", /*requestQuitAfter=*/3.0);  // after the page registered its handlers
    // The third report is the page's usual start report. The close handlers post the fourth.
    ASSERT_TRUE(reports.wait(3, std::chrono::seconds(60))) << "no report from the third run";
    auto closing = reports.wait(4, std::chrono::seconds(30));
    ASSERT_TRUE(closing) << "the close handlers were not called";
    auto asked = (*closing)["closeHandlers"].get<std::vector<int>>();
    std::sort(asked.begin(), asked.end());  // the coordinator's table order, not registration order
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    // waitForExit, not terminate: the application must end by itself once the page calls
    // closeApplication.
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 0) << "closeApplication ends the application";
  }
  // Checked through the second run's report. Its previousRun holds what the first run stored.
  EXPECT_EQ((*second)["previousRun"], "stored by " + origin) << "and with it the page's local storage";
}

// The service's pages for modal web views, on 127.0.0.1: the cookie domain of
// the bundled preferences, which the editor's origin (localhost) is not.
class ServicePages {
 public:
  // One handler takes every path. It records the path and the Cookie header under the lock before
  // answering.
  ServicePages() {
    server_.addHandler([](const HttpRequest&) { return true; },
                       [this](std::shared_ptr<HttpRequest> request, HttpServer::Completion completion) {
                         {
                           std::lock_guard lock(mutex_);
                           // A request without cookies is recorded with an empty string.
                           seen_.emplace_back(request->path, request->header("Cookie").value_or(""));
                         }
                         completion(answer(request->path));
                       });
    port_ = server_.start(0).value();
  }
  // Ends with '/', so probes append paths such as "login".
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // A copy taken under the lock, safe to search while the server keeps answering.
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // /login redirects with a relative Location to /done?token=42. /done answers with a page.
  // /missing answers 404. Every other path gets a plain service page.
  HttpResponse answer(const std::string& path) const {
    if (path == "/login") {
      auto redirect = HttpResponse::text("", 302);
      redirect.setHeader("Location", "/done?token=42");
      return redirect;
    }
    if (path == "/done") {
      // Never shown: the match cancels it, so this script never asks for /shown.
      auto page = HttpResponse::text("<script>fetch('/shown')</script>signed in");
      page.setContentType("text/html");
      return page;
    }
    if (path == "/missing") return HttpResponse::text("not here", 404);
    auto page = HttpResponse::text("<p>a page of the service</p>");
    page.setContentType("text/html");
    return page;
  }

  HttpServer server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

// A modal view is opened on the service pages. The login redirect ends on the matched address, and
// the cookie set through the TLS origin must reach the service.
TEST(ShellEndToEnd, ModalWebViewsOnTheServicePages) {
  ReportServer reports;
  ServicePages service;
  TlsTestServer remote([](const SeenRequest&) {
    return TestReply{200, {{"Set-Cookie", "session=s3cr3t; Path=/account; Domain=127.0.0.1; Secure; HttpOnly"}}, "set"};
  });
  auto resources = probeResources(reports.url(), "modal.html",
                                  "window.SERVICE_URL = \"" + service.url() + "\";\nwindow.TLS_URL = \"https://127.0.0.1:" +
                                      std::to_string(remote.port()) + "/\";\n");
  // ATELIER_CA_BUNDLE points the application at the TLS server's CA file, so its certificate is
  // accepted.
  Application app(resources, freshDirectory("modal-print") / "page.pdf", std::nullopt,
                  {"ATELIER_CA_BUNDLE=" + remote.caFile().string()});
  ASSERT_TRUE(app.running());
  auto report = reports.wait(1, std::chrono::seconds(90));
  ASSERT_TRUE(report) << "no report from the modal probe";
  ASSERT_FALSE(report->contains("error")) << report->dump();
  EXPECT_EQ((*report)["cookieSet"], "set");
  EXPECT_EQ((*report)["match"], nlohmann::json({{"value", service.url() + "done?token=42"}}))
      << "the matched final address, as a string";
  EXPECT_EQ((*report)["missing"], nlohmann::json({{"failure", 305}})) << "cancelled, open until closed";
  EXPECT_EQ((*report)["closed"], nlohmann::json({{"failure", 301}}));

  auto seen = service.seen();
  // The login request carries the cookie the proxy stored earlier.
  auto login = std::find_if(seen.begin(), seen.end(), [](const auto& entry) { return entry.first == "/login"; });
  ASSERT_NE(login, seen.end());
  EXPECT_THAT(login->second, ::testing::HasSubstr("session=s3cr3t"))
      << "the cookie the proxy stored for the editor's origin reached the service's domain";
  // Matching /done cancelled the view before its script could run, so /shown was never requested.
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& entry) { return entry.first == "/shown"; }))
      << "the matching page was never shown";
  EXPECT_EQ(app.terminate(), 0);
}

// A fresh home for one start, as on a new machine.
std::vector<std::string> freshHome() {
  // Each pair from homeFolders becomes "NAME=folder". Passed as the extra environment, these
  // replace the inherited home variables.
  std::vector<std::string> environment;
  for (const auto& [variable, folder] : homeFolders(freshDirectory("fresh-home"))) {
    environment.push_back(variable + "=" + folder.string());
  }
  return environment;
}

// Plain ints, so that colour differences can go negative before std::abs.
struct Rgb {
  int red, green, blue;
};

// The PNG's pixels as RGB rows.
class Picture {
 public:
  // VIPS is set up once per process. If loading fails, width and height stay 0, which the callers'
  // size assertions catch. The pixels are copied out band-interleaved, and 8-bit samples with at
  // least three bands are expected.
  explicit Picture(const fs::path& file) {
    static std::once_flag once;
    // call_once keeps repeated Picture constructions from calling VIPS_INIT again.
    std::call_once(once, [] { VIPS_INIT("e2e_tests"); });
    VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
    if (!image) return;
    width = vips_image_get_width(image);
    height = vips_image_get_height(image);
    bands_ = vips_image_get_bands(image);
    size_t size = 0;
    // The whole image decoded into one GLib buffer, copied into pixels_ and freed.
    auto* bytes = static_cast<unsigned char*>(vips_image_write_to_memory(image, &size));
    pixels_.assign(bytes, bytes + size);
    g_free(bytes);
    g_object_unref(image);
  }
  Rgb at(int x, int y) const {
    // Row-major, bands per pixel. With width 248 and 3 bands, (4, 4) starts at (4 × 248 + 4) × 3 =
    // 2988. There is no bounds check: x must be below width and y below height.
    const unsigned char* pixel = &pixels_[(static_cast<size_t>(y) * width + x) * bands_];
    return {pixel[0], pixel[1], pixel[2]};
  }
  // Each channel within 2 of the wanted value, which allows for scaling and compression.
  bool is(int x, int y, Rgb colour) const {
    Rgb seen = at(x, y);
    return std::abs(seen.red - colour.red) <= 2 && std::abs(seen.green - colour.green) <= 2 &&
           std::abs(seen.blue - colour.blue) <= 2;
  }
  // The first row at or below from whose pixel in column x has the colour; -1 when none.
  int firstRow(int x, int from, Rgb colour) const {
    // A negative start is clamped to row 0. For example, firstRow(x, -5, c) scans from 0 to height
    // - 1.
    for (int y = std::max(from, 0); y < height; ++y) {
      if (is(x, y, colour)) return y;
    }
    return -1;
  }
  int width = 0, height = 0;

 private:
  int bands_ = 0;
  std::vector<unsigned char> pixels_;
};

// Nothing but the shipped editor and a screenshot. The title bar must sit above a page header of
// the page's own colour, and the page must go on below that header.
TEST(DesktopEndToEnd, TheScreenshotShowsThePageUnderTheWindowsBars) {
  // The demo editor as shipped, with a title bar colour of its own so that
  // the page's header (#2b2f36) can only be the page's.
  auto resources = freshDirectory("screenshot-resources");
  fs::copy(ATELIER_TEST_RESOURCES_DIR, resources, fs::copy_options::recursive);
  // A title bar colour the page never uses, so red rows can only be the bar.
  std::ofstream(resources / "sync/branding.json", std::ios::trunc) << R"({"meta": {"osx-title-bar-color": "#a01010"}})";
  auto shot = freshDirectory("screenshot") / "window.png";
  // --screenshot writes the PNG and ends the application, which must then exit with 0 within 120
  // s. freshHome starts it with no earlier state.
  Application app(ATELIER_BINARY, {"--resources=" + resources.string(), "--screenshot", shot.string()},
                  freshDirectory("screenshot-print") / "page.pdf", freshHome());
  ASSERT_EQ(app.waitForExit(std::chrono::seconds(120)), 0);
  Picture picture(shot);
  ASSERT_GT(picture.width, 200) << "no screenshot at " << shot;
  const Rgb titleBar{0xa0, 0x10, 0x10}, pageHeader{0x2b, 0x2f, 0x36};
  // At a width of 1024 this is column 768. The second check below uses 7/8 of the width, which is
  // 896.
  const int column = picture.width * 3 / 4;  // clear of the header's text
  int bar = picture.firstRow(column, 0, titleBar);
  ASSERT_GE(bar, 0) << "no title bar";
  // Searched from the bar down, so a header colour above the bar does not count.
  int header = picture.firstRow(column, bar, pageHeader);
  ASSERT_GT(header, bar) << "the page's header is not in the picture";
  // 30 rows of header colour in both columns: the header is at least that tall and wide enough to
  // reach both.
  for (int y = header; y < header + 30; ++y) {
    EXPECT_TRUE(picture.is(column, y, pageHeader) && picture.is(picture.width * 7 / 8, y, pageHeader)) << "row " << y;
  }
  // Sixty rows above the bottom, the page's content must no longer be the header.
  EXPECT_FALSE(picture.is(column, picture.height - 60, pageHeader)) << "the header ends; the page goes on below";
}

// stderr is merged into stdout and read to EOF. status gets the exit code, or -1 when the shell
// ended by signal. If popen fails, status is left as it was and the output is empty, which is why
// callers start it at -1.
std::string commandOutput(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  int result = ::pclose(pipe);
  status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

TEST(DesktopEndToEnd, TheInstalledTreeRunsWithoutBeingToldWhereItsResourcesAre) {
  auto prefix = freshDirectory("prefix");
  int status = -1;
  // The build is installed into a new prefix, so the checks below see only what cmake --install
  // puts there.
  auto installed = commandOutput(std::string("'") + CMAKE_COMMAND + "' --install '" + ATELIER_BUILD_DIR +
                                     "' --prefix '" + prefix.string() + "'",
                                 status);
  ASSERT_EQ(status, 0) << installed;
  for (const char* file : {"bin/atelier", "share/atelier/Info.json", "share/atelier/objects.js",
                           "share/atelier/sync/bundleStorage/bundle.db", "share/atelier/sync/webapp/index.html",
                           "share/applications/org.atelier.Atelier.desktop",
                           "share/metainfo/org.atelier.Atelier.metainfo.xml",
                           "share/icons/hicolor/scalable/apps/org.atelier.Atelier.svg",
                           "share/icons/hicolor/128x128/apps/org.atelier.Atelier.png",
                           "share/icons/hicolor/256x256/apps/org.atelier.Atelier.png"}) {
    // Each installed file must be a regular file: the binary, the resources and the desktop
    // integration files.
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const std::string binary = (prefix / "bin/atelier").string();
  // The command line, answered before any window.
  const std::vector<std::tuple<std::string, int, std::string>> commands = {
      {"--version", 0, "Atelier 1.0.0 (build 1)\n"},
      {"--frobnicate", 2, "atelier: unknown option --frobnicate\n"},
      {"--resources /nonexistent", 1, "atelier: no resources directory at /nonexistent\n"},
  };
  // env -u clears ATELIER_RESOURCES, so only the option given decides. Each case checks the exit
  // status and how the combined output begins, e.g. --frobnicate exits 2.
  for (const auto& [options, expectedStatus, expectedStart] : commands) {
    auto output = commandOutput("env -u ATELIER_RESOURCES '" + binary + "' " + options, status);
    EXPECT_EQ(status, expectedStatus) << options;
    EXPECT_THAT(output, ::testing::StartsWith(expectedStart)) << options;
  }
  // The status check on the next line reads the status this call set.
  EXPECT_THAT(commandOutput("'" + binary + "' --help", status), ::testing::HasSubstr("--screenshot FILE"));
  EXPECT_EQ(status, 0);

  ReportServer reports;
  // The probe goes into the installed tree, because this start gets no --resources option.
  auto webapp = prefix / "share/atelier/sync/webapp";
  fs::copy_file(fs::path(ATELIER_E2E_PAGE_DIR) / "index.html", webapp / "index.html", fs::copy_options::overwrite_existing);
  writeReportConfig(webapp, reports.url());
  auto environment = freshHome();
  // An empty value replaces any inherited ATELIER_RESOURCES through the prefix match, so the child
  // finds its resources without that variable's help.
  environment.push_back("ATELIER_RESOURCES=");
  Application app(binary, {}, freshDirectory("installed-print") / "page.pdf", environment);
  auto report = reports.wait(1, std::chrono::seconds(90));
  ASSERT_TRUE(report) << "no report from the installed copy";
  EXPECT_EQ((*report)["values"]["shortVersion"], "1.0.0");
  // The title comes from the installed copy's bundle.db, not from the build tree.
  EXPECT_EQ((*report)["data"]["title"], "Demo photo book") << "the shipped database of the installed copy";
  EXPECT_EQ(app.terminate(), 0);
}

// Needs a session bus (dbus-run-session): a second start hands over to the first.
TEST(SingleInstanceEndToEnd, ASecondStartActivatesTheFirstAndEndsWhileTestingModeRunsBeside) {
  // Without a session bus there is nothing to hand a second start over to.
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
  ReportServer reports;
  auto resources = probeResources(reports.url());
  auto environment = freshHome();
  // Takes the fifth entry from freshHome as XDG_STATE_HOME and strips the name and '='. The logs
  // are searched there at the end.
  const std::string stateHome = environment[4].substr(std::string("XDG_STATE_HOME=").size());
  // Info-level logging, so that the activation line reaches the log files.
  environment.push_back("ATELIER_LOG_LEVEL=info");
  Application first(ATELIER_BINARY, {"--resources=" + resources.string()}, freshDirectory("first-print") / "page.pdf",
                    environment);
  ASSERT_TRUE(reports.wait(1, std::chrono::seconds(90))) << "the first instance did not start";

  // The same environment and resources as the first start, so it must find the first one and end
  // by itself with 0.
  Application second(ATELIER_BINARY, {"--resources=" + resources.string()}, freshDirectory("second-print") / "page.pdf",
                     environment);
  EXPECT_EQ(second.waitForExit(std::chrono::seconds(60)), 0) << "the second start ends by itself";

  // Testing mode takes a name of its own: it runs beside the first.
  auto testFiles = freshDirectory("test-resources");
  fs::create_directories(testFiles / "testFiles");
  fs::copy(resources / "sync/webapp", testFiles / "testFiles/webapp", fs::copy_options::recursive);
  auto testingEnvironment = environment;
  testingEnvironment.push_back("ATELIER_TEST_RESOURCES=" + testFiles.string());
  Application testing(ATELIER_BINARY, {"--resources=" + resources.string(), "testing"},
                      freshDirectory("testing-print") / "page.pdf", testingEnvironment);
  // Only the testing instance can post the second report, since the second start has already
  // ended.
  EXPECT_TRUE(reports.wait(2, std::chrono::seconds(90))) << "the testing instance did not run beside the first";
  EXPECT_EQ(testing.terminate(), 0);

  // Still running, so terminate still finds it and gets exit 0.
  EXPECT_EQ(first.terminate(), 0) << "the first instance was still running";
  std::string logs;
  // Every regular file under the state home is joined into one string, wherever the application
  // placed its logs.
  for (const auto& entry : fs::recursive_directory_iterator(stateHome)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    logs.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_THAT(logs, ::testing::HasSubstr("Activated by another start")) << "the first instance was activated";
}

// A project file given to a second start (as the file manager does through
// the launcher's %f) reaches the running page, which imports it.
TEST(SingleInstanceEndToEnd, AProjectFileGivenToASecondStartReachesTheRunningPage) {
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
  ReportServer reports;
  auto resources = probeResources(reports.url(), "open_file.html");
  auto environment = freshHome();
  const auto archive = freshDirectory("handed-over") / "Summer Book.prj";
  // The archive's name has a space in it. posix_spawn passes it as one argument, with no shell
  // quoting.
  ASSERT_TRUE(writeZip(archive, {{"mimetype", "application/tzr-project+zip"},
                                 {"META-INF/file-version", "1.0.0.0"},
                                 {"META-INF/metadata.json", "{\"m\":2}"},
                                 {"PROJECT/projectDescriptor.json", "{\"p\":1}"},
                                 {"PROJECT/IMAGES/.keep", ""}}));
  Application first(ATELIER_BINARY, {"--resources=" + resources.string()}, freshDirectory("first-print") / "page.pdf",
                    environment);
  auto ready = reports.wait(1, std::chrono::seconds(90));
  ASSERT_TRUE(ready) << "the first instance did not start";
  // The page reports ready once it can receive an opened file.
  EXPECT_EQ((*ready)["ready"], true);

  // The project file is the only positional argument, as a launcher's %f would pass it.
  Application second(ATELIER_BINARY, {"--resources=" + resources.string(), archive.string()},
                     freshDirectory("second-print") / "page.pdf", environment);
  EXPECT_EQ(second.waitForExit(std::chrono::seconds(60)), 0) << "the second start hands the file over and ends";
  auto opened = reports.wait(2, std::chrono::seconds(60));
  ASSERT_TRUE(opened) << "the page was not told of the file";
  // The running page receives TzOpenProjectFile with the path exactly as given.
  EXPECT_EQ((*opened)["opened"]["name"], "TzOpenProjectFile");
  EXPECT_EQ((*opened)["opened"]["file"], archive.string());
  // projectDescriptor.json's text, read back from the imported archive.
  EXPECT_EQ((*opened)["imported"]["projectJson"], "{\"p\":1}") << opened->dump();
  EXPECT_EQ(first.terminate(), 0);
}

// The inodes of the folders a process watches through inotify.
std::set<ino_t> watchedInodes(pid_t pid) {
  // Each inotify descriptor's fdinfo has one line per watch, with the inode in hex. From "inotify
  // wd:1 ino:1a2b sdev:…", stoull reads "1a2b" and stops at the space, giving 6699. With ec, a
  // vanished process gives an empty set instead of an exception.
  std::set<ino_t> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream info(entry.path());
    std::string line;
    while (std::getline(info, line)) {
      auto at = line.find(" ino:");
      // Only watch lines. Other fdinfo lines, such as pos and flags, start differently.
      if (line.starts_with("inotify") && at != std::string::npos) {
        inodes.insert(static_cast<ino_t>(std::stoull(line.substr(at + 5), nullptr, 16)));
      }
    }
  }
  return inodes;
}

// The picture web object's answers as the page receives them: slices,
// renditions, retained pictures, an import from the web and the one watch.
TEST(ShellEndToEnd, PictureAnswersInTheRealWebView) {
  // A user folder of 119 pictures and a subfolder with one more: 120 items.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(config);
  // The pictures folder moves to PictureProbe, which the page opens by ROOT_NAME.
  std::ofstream(fs::path(config) / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/PictureProbe\"\n";
  auto folder = fs::path(std::getenv("HOME")) / "PictureProbe";
  fs::create_directories(folder / "sub");
  // VIPS_INIT returns 0 on success. The macro is used directly here, before any Picture exists.
  ASSERT_EQ(VIPS_INIT("e2e"), 0);
  VipsImage* black = nullptr;
  // A 64 × 48 black three-band JPEG in the subfolder. The root holds 119 copies, so with the
  // subfolder it has 120 items.
  ASSERT_EQ(vips_black(&black, 64, 48, "bands", 3, nullptr), 0);
  ASSERT_EQ(vips_jpegsave(black, (folder / "sub" / "inner.jpg").c_str(), nullptr), 0);
  g_object_unref(black);
  for (int i = 0; i < 119; ++i) {
    char name[32];
    // Three digits, photo-000.jpg to photo-118.jpg, so the names sort in numeric order.
    std::snprintf(name, sizeof name, "photo-%03d.jpg", i);
    fs::copy_file(folder / "sub" / "inner.jpg", folder / name, fs::copy_options::overwrite_existing);
  }
  HttpServer web;
  // The JPEG's bytes are read once and captured by value, so the handler serves them without
  // touching the disk.
  std::ifstream jpegFile(folder / "sub" / "inner.jpg", std::ios::binary);
  std::string jpeg((std::istreambuf_iterator<char>(jpegFile)), {});
  web.addHandler([](const HttpRequest& request) { return request.path == "/photo.jpg"; },
                 [jpeg](std::shared_ptr<HttpRequest>, HttpServer::Completion completion) {
                   completion(HttpResponse::data(jpeg, "image/jpeg"));
                 });
  auto webPort = web.start(0).value();

  ReportServer reports;
  auto resources = probeResources(reports.url(), "pictures.html",
                                  "window.ROOT_NAME = \"PictureProbe\";\nwindow.IMPORT_URL = \"http://127.0.0.1:" +
                                      std::to_string(webPort) + "/photo.jpg\";\n");
  Application app(resources, freshDirectory("pictures-print") / "page.pdf");
  ASSERT_TRUE(app.running());
  auto report = reports.wait(1, std::chrono::seconds(90));
  ASSERT_TRUE(report) << "no report from the picture probe";
  ASSERT_FALSE(report->contains("error")) << report->dump();
  const auto& r = *report;

  // 120 items: 50, 50, then the last 20.
  EXPECT_EQ(r["slices"], nlohmann::json::parse(R"([
    ["success", 50, {"isLast": "false", "sliceCount": 1, "wasAborted": "false"}],
    ["success", 50, {"isLast": "false", "sliceCount": 2, "wasAborted": "false"}],
    ["success", 20, {"isLast": "true", "sliceCount": 3, "wasAborted": "false"}]])"));
  // 1500.9 is 1500; asked twice, the same rendition; previews apart; unlimited by name.
  const std::string id = r["ids"][0], other = r["ids"][1];
  // The second element of the first scaled answer is the rendition's path.
  const std::string scaled = r["scaled"][0][0][1];
  // The folder is hashedKey(id), and the file is named after the requested size with its fraction
  // dropped.
  EXPECT_TRUE(scaled.ends_with("/" + hashedKey(id) + "/highquality/1500.jpg")) << scaled;
  EXPECT_EQ(r["scaled"][1][0][1], scaled);
  EXPECT_TRUE(r["preview"][0][1].get<std::string>().ends_with("/previews/1500.jpg")) << r["preview"];
  // 9223372036854775807 is the largest int64_t, the name used when no size limit is given.
  EXPECT_TRUE(r["unlimited"][0][1].get<std::string>().ends_with("/highquality/9223372036854775807.jpg"))
      << r["unlimited"];
  EXPECT_EQ(r["hugeSize"], nlohmann::json::parse(R"([["failure", 12]])"));

  EXPECT_EQ(r["retain"], nlohmann::json::parse(R"([["success", true]])"));
  // One unknown identifier of three: progress twice, out of two.
  auto set = r["set"];
  // Three answers: two progress extras, then success.
  ASSERT_EQ(set.size(), 3u) << set;
  // A multiset of the dumps, because the two progress answers may come in either order.
  std::multiset<std::string> progress{set[0].dump(), set[1].dump()};
  EXPECT_EQ(progress, (std::multiset<std::string>{R"(["extra",{"files_retained":0,"total_files":2}])",
                                                  R"(["extra",{"files_retained":1,"total_files":2}])"}));
  EXPECT_EQ(set[2], nlohmann::json::parse(R"(["success", true])"));
  EXPECT_EQ(r["info"][0][1], nlohmann::json::parse(R"([{"id": ")" + other +
                                                    R"(", "exists": true}, {"id": "UnknownPrefix+x+y", "exists": false}])"));
  // Among the contexts (the first test's fixture may be one too).
  ASSERT_EQ(r["contexts"][0][0], "success");
  auto contexts = r["contexts"][0][1].get<std::vector<std::string>>();
  EXPECT_NE(std::find(contexts.begin(), contexts.end(), "book"), contexts.end()) << r["contexts"];
  EXPECT_EQ(r["release"], nlohmann::json::parse(R"([["success", true]])"));
  // A released picture no longer exists for the page.
  EXPECT_EQ(r["infoAfterRelease"][0][1][0]["exists"], false);
  EXPECT_EQ(r["refused"], nlohmann::json::parse(R"([["failure", 231]])"));

  // Imported from the web: a fresh UUID, named by its hashed key, loadable.
  ASSERT_EQ(r["imported"][0][0], "success") << r["imported"];
  const auto& imported = r["imported"][0][1];
  const std::string importedID = imported["id"];
  // An upper-case hexadecimal UUID in 8-4-4-4-12 groups.
  EXPECT_TRUE(std::regex_match(importedID, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(imported["name"], hashedKey(importedID));
  // 64, the width of the JPEG the web server served.
  EXPECT_EQ(imported["dimensionX"], 64);
  EXPECT_EQ(r["importedLoad"][0][0], "success") << r["importedLoad"];
  EXPECT_EQ(r["badImport"], nlohmann::json::parse(R"([["failure", 12]])"));

  // The second watch ended the first: only the subfolder's change arrives.
  // The page is not told when a watch has started; the kernel's list of watches is.
  auto inodeOf = [](const fs::path& path) {
    struct stat facts {};
    ::stat(path.c_str(), &facts);
    return facts.st_ino;
  };
  bool switched = false;
  // At most 200 × 50 ms, that is 10 s, until the subfolder's inode is watched and the root's is
  // not.
  for (int i = 0; i < 200 && !switched; ++i) {
    auto inodes = watchedInodes(app.pid());
    switched = inodes.contains(inodeOf(folder / "sub")) && !inodes.contains(inodeOf(folder));
    if (!switched) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(switched) << "the subfolder's watch did not replace the folder's";
  // One file in each folder. Only the subfolder's change may be reported.
  std::ofstream(folder / "added-to-root.jpg") << "x";
  std::ofstream(folder / "sub" / "added-to-sub.jpg") << "x";
  // The page posts a second report once the changes arrive.
  auto watches = reports.wait(2, std::chrono::seconds(30));
  ASSERT_TRUE(watches) << "no change reported";
  // The first watch, which the second one ended, saw nothing.
  EXPECT_EQ((*watches)["first"], nlohmann::json::array());
  // The second watch reports the subfolder, under the identifier the page recorded for it.
  EXPECT_EQ((*watches)["second"], nlohmann::json::array({r["folders"]["sub"]}));
  EXPECT_EQ(app.terminate(), 0);
}

// Shotwell's and digiKam's catalogues in testing mode (the variable is the
// only way in): listed before the folders, browsed Events → year → event slice
// by slice, a photo's rendition loaded by the page and kept for a project.
TEST(ShellEndToEnd, PhotoManagersAlbumsInTheRealWebView) {
  auto folder = freshDirectory("photo-managers");
  // "Trip" (2023) holds 60 photos, two slices; "Garden" (2022) one.
  std::vector<FixturePhoto> photos(60, {1685000000, 1});
  photos.push_back({1655000000, 2});
  auto shotwell = writeShotwellCatalogue(folder, photos);
  // Event ids 1 and 2 get the names the page later browses by.
  CatalogueFile(shotwell).execute("INSERT INTO EventTable (id, name) VALUES (1, 'Trip'), (2, 'Garden')");
  auto collection = folder / "collection";
  fs::create_directories(collection);
  ASSERT_TRUE(writePicture(collection / "top.jpg", {.width = 10, .height = 10}));
  auto digikam = folder / "digikam/digikam4.db";
  {
    CatalogueFile file(digikam);
    file.createDigikamTables();
    // The album root is identified by "volumeid:?path=" plus the collection folder. Album 1 is
    // that root's '/', and image 10 is top.jpg inside it.
    file.execute("INSERT INTO AlbumRoots VALUES (1, 'Family', 0, 1, 'volumeid:?path=" + collection.string() + "', '/');"
                 "INSERT INTO Albums (id, albumRoot, relativePath) VALUES (1, 1, '/');"
                 "INSERT INTO Images (id, album, name, status, category) VALUES (10, 1, 'top.jpg', 1, 1);");
  }

  ReportServer reports;
  auto resources = probeResources(reports.url(), "photo_libraries.html");
  // Testing mode takes its web application from the test resources.
  auto testFiles = freshDirectory("photo-managers-resources");
  fs::create_directories(testFiles / "testFiles");
  fs::copy(resources / "sync/webapp", testFiles / "testFiles/webapp", fs::copy_options::recursive);
  // Testing mode, with the web application from ATELIER_TEST_RESOURCES. ATELIER_PHOTO_LIBRARIES
  // lists "shotwell:<database file>;digikam:<database folder>", separated by ';'.
  Application app(ATELIER_BINARY, {"--resources=" + resources.string(), "testing"},
                  freshDirectory("photo-managers-print") / "page.pdf",
                  {"ATELIER_TEST_RESOURCES=" + testFiles.string(),
                   "ATELIER_PHOTO_LIBRARIES=shotwell:" + shotwell.string() + ";digikam:" + digikam.parent_path().string()});
  ASSERT_TRUE(app.running());
  auto report = reports.wait(1, std::chrono::seconds(90));
  ASSERT_TRUE(report) << "no report from the photo libraries probe";
  ASSERT_FALSE(report->contains("error")) << report->dump();
  const auto& r = *report;

  // The catalogues first, then the sample folder of testing mode.
  ASSERT_GE(r["roots"].size(), 3u) << r["roots"];
  // Each root is a display name followed by an identifier with a source prefix.
  EXPECT_EQ(r["roots"][0], nlohmann::json::parse(R"(["Shotwell", "TzMediaLibrarySourcePrefix+org.gnome.Shotwell+/"])"));
  EXPECT_EQ(r["roots"][1], nlohmann::json::parse(R"(["digiKam", "TzMediaLibrarySourcePrefix+org.kde.digikam+/"])"));
  EXPECT_TRUE(r["roots"][2][1].get<std::string>().starts_with("TzFileSystemSourcePrefix+")) << r["roots"];
  EXPECT_EQ(r["shotwell"], nlohmann::json::parse(R"(["Photos", "Events"])"));
  EXPECT_EQ(r["years"], nlohmann::json::parse(R"(["2022", "2023"])"));
  EXPECT_EQ(r["events"], nlohmann::json::parse(R"(["Trip"])"));
  // The trip's 60 photos in slices: 50 in slice 1, then 10 in slice 2.
  EXPECT_EQ(r["tripSlices"], nlohmann::json::parse("[[50, 1], [10, 2]]"));
  EXPECT_EQ(r["photo"]["type"], "picture");
  EXPECT_EQ(r["photo"]["name"], "photo-1.jpg");
  EXPECT_TRUE(r["photo"]["id"].get<std::string>().starts_with("TzMediaLibrarySourcePrefix+")) << r["photo"];
  EXPECT_EQ(r["digikam"], nlohmann::json::parse(R"(["Albums"])"));

  // The rendition is a local address the page loads: 32 pixels along the longer side.
  ASSERT_EQ(r["scaled"][0], "success") << r["scaled"];
  // The page fetched the rendition's local address itself and got bytes with status 200.
  EXPECT_EQ(r["fetched"]["status"], 200) << r["fetched"];
  EXPECT_GT(r["fetched"]["bytes"], 0);
  EXPECT_EQ(r["shown"], nlohmann::json::parse("[32, 16]"));
  EXPECT_EQ(r["retained"], nlohmann::json::parse(R"(["success", true])"));
  // The second info entry is for the retained photo, which must exist.
  EXPECT_EQ(r["info"][1][0]["exists"], true) << r["info"];
  EXPECT_EQ(app.terminate(), 0);
}

TEST(ShellEndToEnd, FileWebObjectAnswersThePage) {
  ReportServer reports;
  auto resources = probeResources(reports.url(), "file.html");
  Application app(resources, freshDirectory("file-print") / "page.pdf");
  ASSERT_TRUE(app.running());
  auto report = reports.wait(1, std::chrono::seconds(90));
  ASSERT_TRUE(report) << "no report from the file probe";
  ASSERT_FALSE(report->contains("error")) << report->dump();
  const std::string origin = (*report)["origin"];
  // The record the page reports for a call: its success arguments, its failure arguments, the last
  // extra it received and whether it settled. lastExtra defaults to null.
  auto answer = [](nlohmann::json success, nlohmann::json failure, nlohmann::json lastExtra = nullptr) {
    return nlohmann::json{{"success", success}, {"failure", failure}, {"lastExtra", lastExtra}, {"settled", true}};
  };
  // An empty array stands for a callback that was never called.
  const auto none = nlohmann::json::array();
  const std::vector<std::pair<std::string, nlohmann::json>> expected = {
      {"getLocalBaseURL", answer({origin + "/_data"}, none)},
      {"writeText", answer({true}, none)},
      {"readText", answer({"hello"}, none)},
      {"isFile", answer({true}, none)},
      {"isFile", answer(none, {11, 12})},
      {"listFiles", answer(nlohmann::json::array({nlohmann::json::array({"a.txt"})}), none)},
      // A ZIP reports half of its unpacking: it ends at 0.5.
      {"downloadFile", answer({true, true}, none, 0.5)},
      {"listDirs", answer(nlohmann::json::array({nlohmann::json::array({"backgrounds", "frames"})}), none)},
      {"readBinary", answer(none, {110})},
      {"uploadFile", answer(none, {100})},
      {"cancelTransfer", answer(none, none)},
      {"remove", answer({true}, none)},
      {"isFile", answer(none, {100, 12})},
  };
  const auto& calls = (*report)["calls"];
  // Equal counts, so each call can be compared by position. SCOPED_TRACE names the index and
  // function of any mismatch.
  ASSERT_EQ(calls.size(), expected.size()) << report->dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + " " + expected[i].first);
    auto got = calls[i];
    EXPECT_EQ(got["call"], expected[i].first);
    // With "call" removed, the rest is compared whole against the expected record.
    got.erase("call");
    EXPECT_EQ(got, expected[i].second);
  }
  EXPECT_EQ(app.terminate(), 0);
}

TEST(ShellEndToEnd, AnUpdateFromThePageIsServedThroughData) {
  ReportServer reports;
  auto served = freshDirectory("e2e-served");
  fs::copy(ATELIER_BUNDLE_DATA_DIR, served, fs::copy_options::recursive);
  // The served copy differs from the shipped data by one changed file and one added file, so the
  // page can see both.
  std::ofstream(served / "config/products.json") << R"({"products":["updated"]})";
  fs::create_directories(served / "e2e");
  std::ofstream(served / "e2e/added.json") << R"({"added":true})";
  // Serves the folder's map with timestamp 1234. The page learns its URLs through FILEMAP_URL and
  // MISSING_URL.
  tools::UpdateServer server({.folder = served, .timestamp = 1234});
  ASSERT_TRUE(server.start());
  auto resources = probeResources(reports.url(), "update.html",
                                  "window.FILEMAP_URL = \"" + server.fileMapURL() + "\";\nwindow.MISSING_URL = \"" +
                                      server.missingFilesURL() + "\";\n");
  Application app(resources, freshDirectory("update-print") / "page.pdf");
  ASSERT_TRUE(app.running());
  auto report = reports.wait(1, std::chrono::seconds(90));
  ASSERT_TRUE(report) << "no report from the update probe";
  ASSERT_FALSE(report->contains("error")) << report->dump();
  // The file list's timestamp is the server map's, and its size of missing bytes is above zero.
  EXPECT_EQ((*report)["fileList"]["success"]["timestamp"], 1234);
  EXPECT_GT((*report)["fileList"]["success"]["size"], 0);
  EXPECT_EQ((*report)["missing"], nlohmann::json({{"success", true}}));
  auto steps = (*report)["steps"].get<std::vector<int>>();
  ASSERT_FALSE(steps.empty());
  // Steps never go back. Every step-0 report comes before any step-1 report, and both steps
  // appear.
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << (*report)["steps"].dump();
  EXPECT_EQ(steps.front(), 0);
  EXPECT_EQ(steps.back(), 1);
  // After installing, the page reads 1234 as the current timestamp.
  EXPECT_EQ((*report)["after"], 1234) << "the installed map's timestamp reached the page";
  EXPECT_EQ((*report)["added"], nlohmann::json({{"added", true}}));
  // The changed file's text as the page read it through the data route.
  EXPECT_EQ((*report)["changed"], R"({"products":["updated"]})");
  EXPECT_EQ(app.terminate(), 0);
  // Stopped after the application has ended, so no request comes in while it shuts down.
  server.stop();
}


// A JPEG of one colour.
void writeColouredJPEG(const fs::path& file, int width, int height, Rgb colour) {
  // Zero plus the offset per band, saved as unsigned chars, makes every pixel the given colour.
  // Quality 95 keeps JPEG drift small. The ASSERTs return from this function early but do not stop
  // the calling test.
  VIPS_INIT("e2e_tests");
  VipsImage* black = nullptr;
  VipsImage* coloured = nullptr;
  double scale[] = {1, 1, 1};
  double offset[] = {double(colour.red), double(colour.green), double(colour.blue)};
  ASSERT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
  ASSERT_EQ(vips_linear(black, &coloured, scale, offset, 3, "uchar", TRUE, nullptr), 0);
  ASSERT_EQ(vips_jpegsave(coloured, file.c_str(), "Q", 95, nullptr), 0);
  g_object_unref(coloured);
  g_object_unref(black);
}

// Each channel within the tolerance. The printed sheets use 40 and 8.
bool near(Rgb seen, Rgb wanted, int tolerance) {
  return std::abs(seen.red - wanted.red) <= tolerance && std::abs(seen.green - wanted.green) <= tolerance &&
         std::abs(seen.blue - wanted.blue) <= tolerance;
}

// The photo book editor as shipped, driven by a script beside it: a two-page
// book with two pictures and a text is made and saved, the application quits
// through the page, starts again, reopens the book and prints it.
TEST(BookEndToEnd, ABookIsMadeSavedReopenedAndPrintedOnItsOwnPaper) {
  // variable returns the path in the "NAME=" entry of this environment, or an empty path when
  // there is none.
  auto environment = freshHome();
  auto variable = [&](const std::string& name) {
    for (const auto& entry : environment) {
      if (entry.starts_with(name + "=")) return fs::path(entry.substr(name.size() + 1));
    }
    return fs::path();
  };
  const Rgb red{220, 30, 30}, blue{30, 40, 210};
  auto pictures = variable("HOME") / "BookPictures";
  fs::create_directories(pictures);
  std::ofstream(variable("XDG_CONFIG_HOME") / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/BookPictures\"\n";
  // A landscape red picture, 1600 × 1200, and a portrait blue one, 1200 × 1600, so the book's
  // sizes tell them apart.
  writeColouredJPEG(pictures / "red.jpg", 1600, 1200, red);
  writeColouredJPEG(pictures / "blue.jpg", 1200, 1600, blue);

  ReportServer reports;
  auto resources = freshDirectory("book-resources");
  fs::copy(ATELIER_TEST_RESOURCES_DIR, resources, fs::copy_options::recursive);
  auto webapp = resources / "sync/webapp";
  // The driver script goes beside the shipped editor, and report-config.js gives it postReport.
  fs::copy_file(fs::path(ATELIER_E2E_PAGE_DIR) / "book_driver.js", webapp / "book_driver.js");
  writeReportConfig(webapp, reports.url());
  std::string page;
  {
    std::ifstream in(webapp / "index.html");
    page.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The last </body>. Both scripts go just before it, after the editor's own markup.
  auto end = page.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end, "<script src=\"report-config.js\"></script>\n<script type=\"module\" src=\"book_driver.js\"></script>\n");
  std::ofstream(webapp / "index.html", std::ios::trunc) << page;

  auto pdf = freshDirectory("book-print") / "book.pdf";
  std::optional<nlohmann::json> made, reopened;
  {
    Application app(ATELIER_BINARY, {"--resources=" + resources.string()}, pdf, environment);
    // The driver's first report, after it made and saved the book. The page then quits the
    // application by itself.
    made = reports.wait(1, std::chrono::seconds(120));
    ASSERT_TRUE(made) << "no report from the first start";
    ASSERT_FALSE(made->contains("error")) << made->dump();
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(60)), 0) << "the page agreed to quit";
  }
  // The first start prints nothing.
  EXPECT_FALSE(fs::exists(pdf));
  {
    Application app(ATELIER_BINARY, {"--resources=" + resources.string()}, pdf, environment);
    reopened = reports.wait(2, std::chrono::seconds(120));
    ASSERT_TRUE(reopened) << "no report from the second start";
    ASSERT_FALSE(reopened->contains("error")) << reopened->dump();
    // Printed once the size stops changing.
    uintmax_t size = 0;
    // At most 1200 × 100 ms, that is 120 s. The loop stops when two reads in a row give the same
    // non-zero size: sizes 0, 5000, 9000, 9000 stop at the fourth read. A read error counts as
    // size 0.
    for (int i = 0; i < 1200; ++i) {
      std::error_code error;
      auto now = fs::file_size(pdf, error);
      if (!error && now > 0 && now == size) break;
      size = error ? 0 : now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(app.terminate(), 0);
  }

  // The same book came back: its pages, boxes, pictures by name and size, and text.
  const auto& book = (*made)["book"];
  // The whole book, as the second start reopened it, equals the one the first start made.
  EXPECT_EQ((*reopened)["book"], book);
  ASSERT_EQ(book["pages"].size(), 2u) << book.dump();
  ASSERT_EQ(book["pages"][0]["boxes"].size(), 1u);
  ASSERT_EQ(book["pages"][1]["boxes"].size(), 2u);
  const auto& cover = book["pages"][0]["boxes"][0]["picture"];
  EXPECT_EQ(cover["name"], "red.jpg");
  EXPECT_EQ(cover["width"], 1600);
  EXPECT_EQ(cover["height"], 1200);
  const auto& second = book["pages"][1]["boxes"][0]["picture"];
  EXPECT_EQ(second["name"], "blue.jpg");
  EXPECT_EQ(second["width"], 1200);
  EXPECT_EQ(book["pages"][1]["boxes"][1]["text"], "Summer 2024");
  // Each picture is marked once as in use.
  EXPECT_EQ((*made)["uses"], nlohmann::json::parse(R"(["1", "1"])")) << "the panel marks the pictures in use";
  for (const auto& info : (*made)["retained"]) EXPECT_EQ(info["exists"], true) << (*made)["retained"];
  EXPECT_EQ((*reopened)["coverPicture"], true);

  // One 210 × 210 mm sheet per page (595.28 points), each with its picture.
  ASSERT_TRUE(fs::exists(pdf)) << "nothing was printed";
  int status = -1;
  // pdfinfo with -f 1 -l 10 prints a size line for each of the first ten pages.
  auto info = commandOutput("pdfinfo -f 1 -l 10 '" + pdf.string() + "'", status);
  ASSERT_EQ(status, 0) << info;
  EXPECT_THAT(info, ::testing::ContainsRegex("Pages: +2\n")) << info;
  std::smatch match;
  // Captures a page's width and height in points. 210 mm × 72 / 25.4 = 595.28.
  std::regex pageSize("Page +[0-9]+ size: +([0-9.]+) x ([0-9.]+) pts");
  int sheets = 0;
  // Every size line is visited by searching again from the end of the last match.
  for (auto at = info.cbegin(); std::regex_search(at, info.cend(), match, pageSize); at = match.suffix().first) {
    ++sheets;
    EXPECT_NEAR(std::stod(match[1]), 595.28, 0.5) << info;
    EXPECT_NEAR(std::stod(match[2]), 595.28, 0.5) << info;
  }
  EXPECT_EQ(sheets, 2) << info;
  // At 30 dpi a sheet is 248 pixels; the pictures' boxes as the book places them.
  auto raster = freshDirectory("book-raster") / "sheet";
  // pdftoppm writes sheet-1.png and sheet-2.png beside raster.
  auto rendered = commandOutput("pdftoppm -r 30 -png '" + pdf.string() + "' '" + raster.string() + "'", status);
  ASSERT_EQ(status, 0) << rendered;
  // 30 / 25.4 ≈ 1.181 pixels per millimetre, so 210 mm is 248 pixels.
  const double pixelsPerMM = 30 / 25.4;
  for (int sheet = 0; sheet < 2; ++sheet) {
    SCOPED_TRACE("sheet " + std::to_string(sheet + 1));
    Picture picture(raster.string() + "-" + std::to_string(sheet + 1) + ".png");
    ASSERT_NEAR(picture.width, 248, 2);
    const auto& box = book["pages"][sheet]["boxes"][0];
    // The box's x, y, width and height are taken as millimetres. A box at x 10 with width 190 has
    // its centre at 105 mm, which is pixel 124.
    const int x = int((box["x"].get<double>() + box["width"].get<double>() / 2) * pixelsPerMM);
    const int y = int((box["y"].get<double>() + box["height"].get<double>() / 2) * pixelsPerMM);
    EXPECT_TRUE(near(picture.at(x, y), sheet == 0 ? red : blue, 40))
        << "centre of the picture: " << picture.at(x, y).red << "," << picture.at(x, y).green << "," << picture.at(x, y).blue;
    // The top-left corner, four pixels in, must be white paper within 8 per channel.
    EXPECT_TRUE(near(picture.at(4, 4), Rgb{255, 255, 255}, 8)) << "the sheet's corner is paper";
  }
}

}  // namespace
}  // namespace atelier::test
