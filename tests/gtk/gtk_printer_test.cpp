// Printing the page's document from a print web view of its own.
#include "core/main_queue.h"
#include "gtk/gtk_printer.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_web_view.h"
#include "local_page_server.h"
#include "recording_delegate.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace atelier::test {
namespace {

// Counts GTK's toplevel windows; only the list is freed, because gtk_window_list_toplevels does
// not hand over the windows themselves. The test compares counts from before and after printing to
// see that the print view's window has been destroyed.
int toplevelWindows() {
  GList* list = gtk_window_list_toplevels();
  int count = static_cast<int>(g_list_length(list));
  g_list_free(list);
  return count;
}

// The page counts in its local storage each time its scripts run.
constexpr const char* kCountingPage =
    "<p>photo book</p><script>"
    "localStorage.setItem('runs', String(Number(localStorage.getItem('runs') || 0) + 1));</script>";

TEST(GtkPrinterTest, ThePrintedDocumentsScriptsDoNotTouchTheEditorsStorage) {
  LocalPageServer server({{"/_webapp/index.html", {200, kCountingPage}}});
  auto root = freshDirectory("print");
  gtk::GtkWebContext context(root / "data", root / "cache");
  platform::WebViewConfiguration configuration;
  auto editor = std::dynamic_pointer_cast<gtk::GtkWebView>(context.createWebView(configuration));
  RecordingDelegate delegate;
  editor->setDelegate(&delegate);
  editor->load(server.url("/_webapp/index.html"), "test", 60);
  // The load has finished only after the page's script ran once in the editor, so the counter
  // starts at "1".
  ASSERT_TRUE(MainQueue::runUntil([&] { return delegate.finished > 0; }, 30));
  // Reads the counter back from the editor's storage. If no answer comes within 30 seconds the
  // result stays nullopt, and the comparison with "1" then fails.
  auto runs = [&] {
    std::optional<nlohmann::json> value;
    bool done = false;
    editor->evaluateJavaScript("localStorage.getItem('runs')", [&](platform::ScriptResult result) {
      value = result.value;
      done = true;
    });
    MainQueue::runUntil([&] { return done; }, 30);
    return value;
  };
  ASSERT_EQ(runs(), "1");

  const int windows = toplevelWindows();
  auto pdf = root / "printed.pdf";
  gtk::GtkPrinter printer(context.context(), nullptr, pdf);
  std::optional<std::string> failure;
  // The printer loads the same page under the same URL, so it has the same origin. The counter can
  // only stay at "1" if the print view keeps storage apart from the editor's.
  printer.printHTML(kCountingPage, server.url("/_webapp/index.html"), [&](const std::string& error) { failure = error; });
  // Passes only once the PDF exists and is non-empty and the toplevel count is back to its value
  // from before printing.
  ASSERT_TRUE(MainQueue::runUntil(
      [&] { return std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 0 && toplevelWindows() == windows; },
      60))
      << "printed, and the print view is gone";
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(runs(), "1") << "printing ran the page's scripts on the editor's storage";
  editor->setDelegate(nullptr);
}

}  // namespace
}  // namespace atelier::test
