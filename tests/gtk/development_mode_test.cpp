// Development mode on real web processes: the page's console and errors in
// the log, the inspector setting, the reload after a change in the folder.
#include "app/page_console.h"
#include "core/main_queue.h"
#include "gtk/dev_folder_watcher.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_web_view.h"
#include "local_page_server.h"
#include "recording_delegate.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets a fresh directory for the web context's data and cache, and an offscreen window
// to host the view.
class DevelopmentModeTest : public ::testing::Test {
 protected:
  DevelopmentModeTest() {
    auto root = freshDirectory("webkit-dev");
    context = std::make_shared<gtk::GtkWebContext>(root / "data", root / "cache");
    window = gtk_offscreen_window_new();
  }
  ~DevelopmentModeTest() override {
    // The delegate is detached before the widget leaves the window, so no callback reaches it
    // while the fixture is torn down.
    if (view) {
      view->setDelegate(nullptr);
      gtk_container_remove(GTK_CONTAINER(window), view->widget());
    }
    gtk_widget_destroy(window);
  }
  // The view is placed in the shown window, and only then given the delegate that counts finished
  // loads.
  void makeView(platform::WebViewConfiguration configuration) {
    view = std::dynamic_pointer_cast<gtk::GtkWebView>(context->createWebView(std::move(configuration)));
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    view->setDelegate(&delegate);
  }
  void loadAndWait(const std::string& url) {
    // Loads are counted, not flagged, so a load counts as done only once the count passes its
    // value from before this call.
    int before = delegate.finished;
    view->load(url, "test", 60);
    ASSERT_TRUE(MainQueue::runUntil([&] { return delegate.finished > before; }, 30)) << url;
  }

  RecordingDelegate delegate;
  std::shared_ptr<gtk::GtkWebContext> context;
  std::shared_ptr<gtk::GtkWebView> view;
  GtkWidget* window = nullptr;
};

TEST_F(DevelopmentModeTest, ThePagesConsoleErrorsAndThrownErrorsReachTheLogWithFileAndLine) {
  // Outside development mode only warnings and errors reach the log, which the last expectation on
  // the log relies on.
  auto console = std::make_shared<PageConsole>(PageConsole::Options{.development = false});
  platform::WebViewConfiguration configuration;
  // The console script and its handler live in an isolated world, which the final check on the
  // page's own world relies on.
  configuration.isolatedWorld = PageConsole::kWorld;
  configuration.isolatedUserScripts = {PageConsole::userScript()};
  configuration.isolatedMessageHandlers.emplace_back(PageConsole::kHandler,
                                                     [console](const nlohmann::json& body) { console->receive(body); });
  makeView(std::move(configuration));
  LocalPageServer server({{"/probe.html", {200, "<script>\n"
                                                "console.log('quiet');\n"
                                                "console.error('broken', {\"a\": 1});\n"
                                                "</script>\n"
                                                "<script>\n"
                                                "setTimeout(function () { throw new Error('thrown here'); }, 0);\n"
                                                "Promise.reject(new Error('refused'));\n"
                                                "</script>\n"}}});
  LogCapture log;
  loadAndWait(server.url("/probe.html"));
  auto page = server.url("/probe.html");
  // The timeout and the rejection run after the load has finished, so the test waits for three
  // "Page " lines: console error, thrown error and rejection.
  ASSERT_TRUE(MainQueue::runUntil(
      [&] {
        auto texts = log.texts();
        return std::count_if(texts.begin(), texts.end(), [](const auto& t) { return t.starts_with("Page "); }) >= 3;
      },
      30))
      << ::testing::PrintToString(log.texts());
  auto texts = log.texts();
  // The object argument is logged compacted, {"a": 1} becoming {"a":1}, followed by the page
  // address and line.
  EXPECT_THAT(texts, Contains("Page console.error: broken {\"a\":1} (" + page + ":3)"));
  EXPECT_THAT(texts, Contains("Page error: Error: thrown here (" + page + ":6)"));
  // Only the start of the rejection line is checked, so its location part is not pinned.
  EXPECT_THAT(texts, Contains(StartsWith("Page rejection: Error: refused")));
  EXPECT_THAT(texts, Not(Contains(HasSubstr("quiet")))) << "outside development mode only warnings and errors";
  // The page cannot reach the handler: it lives in the console script's own world.
  std::optional<platform::ScriptResult> reach;
  // This runs in the page's own world, where the handler of the console's world must not be
  // visible.
  view->evaluateJavaScript("typeof (window.webkit && window.webkit.messageHandlers.atelierConsole)",
                           [&](platform::ScriptResult result) { reach = std::move(result); });
  ASSERT_TRUE(MainQueue::runUntil([&] { return reach.has_value(); }, 30));
  EXPECT_EQ(reach->value, "undefined");
}

TEST_F(DevelopmentModeTest, TheInspectorIsEnabledOnlyInDevelopmentMode) {
  // Both settings use the same context, and these views are never put in the window.
  for (bool development : {false, true}) {
    platform::WebViewConfiguration configuration;
    configuration.developerExtras = development;
    auto made = std::dynamic_pointer_cast<gtk::GtkWebView>(context->createWebView(std::move(configuration)));
    // Both the WebKit setting and the wrapper's own accessor must follow the configuration.
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(made->view())), development);
    EXPECT_EQ(made->developerExtras(), development);
  }
}

TEST_F(DevelopmentModeTest, ABurstOfChangesInTheFolderReloadsThePageOnce) {
  auto folder = freshDirectory("dev-folder");
  std::filesystem::create_directories(folder / "js");
  // The folder exists with a first version before the watcher starts, so only the later writes
  // count as changes.
  std::ofstream(folder / "index.html") << "<p>v1</p>";
  makeView({});
  LocalPageServer server({{"/index.html", {200, "<p>editor</p>"}}});
  loadAndWait(server.url("/index.html"));
  int reloads = 0;
  // Each callback counts a reload and reloads the view, so the counter and the finished loads can
  // be compared.
  gtk::DevFolderWatcher watcher(folder, 200, [&] {
    ++reloads;
    view->reload();
  });
  // Taken after the first load, so the burst must add exactly one finished load.
  int before = delegate.finished;
  // Three changes in a burst: an overwritten file, a new file in a subfolder and an append to it.
  std::ofstream(folder / "index.html") << "<p>v2</p>";
  std::ofstream(folder / "js/app.js") << "app()";
  std::ofstream(folder / "js/app.js", std::ios::app) << "more()";
  ASSERT_TRUE(MainQueue::runUntil([&] { return delegate.finished > before; }, 30));
  // The predicate never holds, so the loop runs the whole 1.5 seconds, long enough for a second
  // reload to raise both counters.
  MainQueue::runUntil([] { return false; }, 1.5);  // any late second reload would come now
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(delegate.finished, before + 1);
}

}  // namespace
}  // namespace atelier::test
