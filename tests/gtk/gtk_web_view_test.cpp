// The WebKitGTK web view's calls into the application, on real web processes.
#include "bridge/js_script_handler.h"
#include "core/main_queue.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_web_view.h"
#include "local_page_server.h"
#include "recording_delegate.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

class GtkWebViewTest : public ::testing::Test {
 protected:
  // Each fixture gets a fresh directory for the context's data and cache. The view sits in an
  // offscreen window, so it is realized and can load without appearing on the display.
  GtkWebViewTest() {
    auto root = freshDirectory("webkit");
    context = std::make_shared<gtk::GtkWebContext>(root / "data", root / "cache");
    view = std::dynamic_pointer_cast<gtk::GtkWebView>(context->createWebView({}));
    window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    view->setDelegate(&delegate);
  }
  // The delegate is detached first, so nothing calls into it while the widget is removed and the
  // window destroyed.
  ~GtkWebViewTest() override {
    view->setDelegate(nullptr);
    gtk_container_remove(GTK_CONTAINER(window), view->widget());
    gtk_widget_destroy(window);
  }
  // Compares against the count from before the load, so earlier finished navigations cannot
  // satisfy the wait.
  void loadAndWait(const std::string& url) {
    int before = delegate.finished;
    view->load(url, "test", 60);
    ASSERT_TRUE(MainQueue::runUntil([&] { return delegate.finished > before; }, 30)) << url;
  }
  // Returns nullopt both when no answer arrives within 30 seconds and when the answer carries no
  // value.
  std::optional<nlohmann::json> evaluate(const std::string& script) {
    std::optional<platform::ScriptResult> result;
    view->evaluateJavaScript(script, [&](platform::ScriptResult answer) { result = std::move(answer); });
    if (!MainQueue::runUntil([&] { return result.has_value(); }, 30)) return std::nullopt;
    return result->value;
  }

  RecordingDelegate delegate;
  std::shared_ptr<gtk::GtkWebContext> context;
  std::shared_ptr<gtk::GtkWebView> view;
  GtkWidget* window = nullptr;
};

// The parent page and both iframes each produce a response. RecordingDelegate refuses the 404
// (above 400), so that frame is expected to show no text.
TEST_F(GtkWebViewTest, EveryFramesResponseReachesTheDelegateAndARefusalCancelsThatFrame) {
  LocalPageServer server({
      {"/index.html", {200, R"(<iframe id="signed" src="/signed-in.html"></iframe>)"
                            R"(<iframe id="missing" src="/missing.html"></iframe>)"}},
      {"/signed-in.html", {200, "<p>welcome</p>"}},
      {"/missing.html", {404, "<p>the missing page</p>"}},
  });
  loadAndWait(server.url("/index.html"));
  // Waits for at least three responses, because the frames' responses may come after the main page
  // has finished.
  ASSERT_TRUE(MainQueue::runUntil([&] { return delegate.responses.size() >= 3; }, 30));
  EXPECT_THAT(delegate.responses, IsSupersetOf({std::pair{server.url("/index.html"), 200},
                                                std::pair{server.url("/signed-in.html"), 200},
                                                std::pair{server.url("/missing.html"), 404}}));
  auto frameText = [&](const char* id) {
    // "|| {}" covers a frame without a body, so textContent is undefined and the expression yields
    // ''.
    return evaluate(std::string("(document.getElementById('") + id + "').contentDocument.body || {}).textContent || ''");
  };
  EXPECT_EQ(frameText("signed"), "welcome");
  EXPECT_EQ(frameText("missing"), "") << "the refused frame shows nothing";
}

// A bridge answer's statements go in one evaluation nobody waits for; each
// still runs when one before it throws, as separate evaluations would.
TEST_F(GtkWebViewTest, StatementsOfOneEvaluationRunPastAThrowingOne) {
  LocalPageServer server({{"/index.html", {200, "<p>page</p>"}}});
  loadAndWait(server.url("/index.html"));
  view->evaluateJavaScript(
      scriptOfStatements({"window.seen = ['a']", "throw new Error('callback failed')", "window.seen.push('c')"}), nullptr);
  // The throw skips nothing after it: "c" is pushed after "a".
  EXPECT_EQ(evaluate("window.seen"), nlohmann::json::parse(R"(["a", "c"])"));
}

// A hostile page's value nested past any sane depth is refused with a log
// line before anything recurses over it; a sane one arrives whole.
TEST_F(GtkWebViewTest, DeeplyNestedValuesFromThePageAreRefused) {
  LocalPageServer server({{"/index.html", {200, "<p>page</p>"}}});
  loadAndWait(server.url("/index.html"));
  EXPECT_EQ(evaluate("[[1, {\"a\": [2]}]]"), nlohmann::json::parse(R"([[1, {"a": [2]}]])"));
  LogCapture log;
  // Builds 1000 nested arrays. The evaluation must yield no value and log a line starting "Message
  // refused: ".
  EXPECT_EQ(evaluate("let v = 1; for (let i = 0; i < 1000; ++i) v = [v]; v"), std::nullopt);
  EXPECT_THAT(log.texts(), ::testing::Contains(::testing::StartsWith("Message refused: ")));
}

TEST_F(GtkWebViewTest, AnEndedWebProcessIsReported) {
  LocalPageServer server({{"/index.html", {200, "<p>editor</p>"}}});
  loadAndWait(server.url("/index.html"));
  // Ends the web process through WebKit's own call. Exactly one termination is expected, with
  // reason terminatedByAPI.
  webkit_web_view_terminate_web_process(view->view());
  ASSERT_TRUE(MainQueue::runUntil([&] { return !delegate.terminations.empty(); }, 30));
  EXPECT_THAT(delegate.terminations, ElementsAre(platform::WebProcessTermination::terminatedByAPI));
}

TEST_F(GtkWebViewTest, EveryScriptDialogOfThePageGoesToTheDelegate) {
  LocalPageServer server({{"/index.html", {200, "<p>editor</p>"}}});
  loadAndWait(server.url("/index.html"));
  // The delegate confirms with true and answers the prompt "Summer", so the expression gives "true
  // Summer". The alert adds nothing to the result.
  EXPECT_EQ(evaluate("alert('Saved'); confirm('Quit?') + ' ' + prompt('Name?', 'Untitled')"), "true Summer");
  EXPECT_THAT(delegate.dialogs, ElementsAre("alert Saved", "confirm Quit?", "prompt Name? [Untitled]"));
}

}  // namespace
}  // namespace atelier::test
