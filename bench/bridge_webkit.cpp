// Page → native → page round trips in a real WebKitGTK web view: through
// Atelier's bridge (objects.js, the dispatcher, a function that fulfils at
// once, the answer evaluated as the call returns), against a bare WebKitGTK
// echo (a message handler evaluating one statement: the platform's own
// limit), both in Atelier's web view in alternating rounds and, after, in a
// program of its own. Run under a display (xvfb-run).
#include "app/cookie_manager.h"
#include "app/webview_manager.h"
#include "core/app_paths.h"
#include "core/device_storage_manager.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "gtk/gtk_main_window.h"
#include "gtk/gtk_panels.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace atelier;
namespace fs = std::filesystem;

namespace {

// A web object named "bench" whose "echo" function fulfils with the integer it was sent, at once,
// so a timed round trip holds the bridge's cost and not the work of a function.
class BenchWebObject : public WebObject {
 public:
  BenchWebObject() : WebObject("bench") {
    addFunction("echo", [](WebRequest request) { request.fulfill(request.decodeParameters<int64_t>()); });
  }
};

// Slots the pages' final reports are written into; a slot stays 0 when its run never reports,
// which the printed ratio at the end checks for anchorRate.
double atelierRate = 0, echoInAtelierView = 0, interleavedRatio = 0, anchorRate = 0;

// The page posts [rate] or [bridge rate, echo rate in the same view, median
// ratio of the two over interleaved rounds].
void finishedOne(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer slots) {
  // The posted value is an array, but how many entries are read is set by the null-terminated
  // targets list: three for Atelier's view, one for the bare view.
  JSCValue* rates = webkit_javascript_result_get_js_value(result);
  auto** targets = static_cast<double**>(slots);
  for (guint i = 0; targets[i]; ++i) {
    JSCValue* rate = jsc_value_object_get_property_at_index(rates, i);
    *targets[i] = jsc_value_to_double(rate);
    g_object_unref(rate);
  }
  // Each report ends the gtk_main loop its run started, handing control back to main or to
  // runAnchor.
  gtk_main_quit();
}

void echo(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  // Answers a bare echo with a single statement and no completion: a post of 42 evaluates
  // "__echo(42)" in the same view.
  auto script = "__echo(" + std::to_string(jsc_value_to_int32(webkit_javascript_result_get_js_value(result))) + ")";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

std::string pageText() {
  // Reads the whole page named by ATELIER_BENCH_PAGE into a string; a file that cannot be opened
  // gives an empty page.
  std::ifstream in(ATELIER_BENCH_PAGE);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bare WebKitGTK run: a web view with its own content manager and none of Atelier's code,
// answering "echo" posts and reporting on "benchDone".
void runAnchor() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  g_signal_connect(manager, "script-message-received::echo", G_CALLBACK(echo), view);
  // Static, because the signal keeps this pointer and finishedOne reads it after runAnchor's
  // locals would be gone; the trailing nullptr ends the walk.
  static double* targets[] = {&anchorRate, nullptr};
  g_signal_connect(manager, "script-message-received::benchDone", G_CALLBACK(finishedOne), targets);
  webkit_user_content_manager_register_script_message_handler(manager, "echo");
  webkit_user_content_manager_register_script_message_handler(manager, "benchDone");
  // An offscreen window gives the view somewhere to be shown and drawn without a visible window.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // Loads the page from memory under a localhost base URI; the gtk_main below runs until
  // finishedOne quits it.
  webkit_web_view_load_html(view, pageText().c_str(), "http://localhost/");
  gtk_main();
  gtk_widget_destroy(window);
}

}  // namespace

int main(int argc, char** argv) {
  MainQueue::adoptCurrentThread();
  gtk_init(&argc, &argv);

  // A private home and a copy of the resources whose start page is the bench page.
  auto home = fs::temp_directory_path() / ("atelier-bench-" + std::to_string(::getpid()));
  // Each XDG base directory is pointed into the private home, so whatever Atelier writes during
  // the run lands there and goes with the remove_all at the end.
  for (auto [variable, leaf] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                                {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}}) {
    fs::create_directories(home / leaf);
    ::setenv(variable, (home / leaf).c_str(), 1);
  }
  fs::copy(ATELIER_RESOURCES, home / "Resources", fs::copy_options::recursive);
  // The copied web app's start page is overwritten by the bench page, so loading Atelier's start
  // page loads the bench.
  fs::copy_file(ATELIER_BENCH_PAGE, home / "Resources/sync/webapp/index.html", fs::copy_options::overwrite_existing);
  Resources::setDirectory(home / "Resources");

  {
    // All of Atelier's objects live in this block and are destroyed at its end, before the bare
    // run starts.
    DeviceStorageManager storage(std::make_shared<UserDefaults>(UserDefaults::standardFile()));
    auto context = std::make_shared<gtk::GtkWebContext>(home / "data/WebKit", home / "cache/WebKit");
    CookieManager cookies(context);
    gtk::GtkMainWindow window;
    NativeServices natives{std::make_shared<RequestProxy>(&storage.storage(), nullptr),
                           std::make_shared<HttpClient>(std::nullopt), std::make_shared<MultiLevelFileStorage>()};
    auto manager = std::make_shared<WebviewManager>(std::make_shared<gtk::GtkPanels>(window.window()), natives, [] {
      return std::vector<std::shared_ptr<WebObject>>{std::make_shared<BenchWebObject>()};
    });
    auto view = std::dynamic_pointer_cast<gtk::GtkWebView>(manager->webview());
    auto* contentManager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view->widget()));
    // Static for the same reason as in runAnchor; the three slots take the three values the page
    // posts from this view.
    static double* targets[] = {&atelierRate, &echoInAtelierView, &interleavedRatio, nullptr};
    g_signal_connect(contentManager, "script-message-received::benchDone", G_CALLBACK(finishedOne), targets);
    // The bare echo is also answered in Atelier's own view, so the page can alternate bridge and
    // echo rounds under the same conditions.
    g_signal_connect(contentManager, "script-message-received::echo", G_CALLBACK(echo), view->view());
    webkit_user_content_manager_register_script_message_handler(contentManager, "benchDone");
    webkit_user_content_manager_register_script_message_handler(contentManager, "echo");
    window.setContent(view);
    // Loads the start page, which is now the bench page; gtk_main returns once that page posts its
    // results.
    manager->load();
    gtk_main();
  }
  runAnchor();

  std::printf("bridge round trips in WebKitGTK (medians of 5 runs of 3000 awaited calls)\n");
  std::printf("  atelier bridge:              %10.0f round trips/s\n", atelierRate);
  std::printf("  bare echo in atelier's view: %10.0f round trips/s (interleaved with the bridge)\n",
              echoInAtelierView);
  std::printf("  bare WebKitGTK:              %10.0f round trips/s (its own program, after)\n", anchorRate);
  // Prints 0 instead of dividing when the bare run reported nothing.
  std::printf("  ratio atelier/bare: %.2f\n", anchorRate > 0 ? atelierRate / anchorRate : 0);
  std::printf("  ratio atelier/bare echo in the same view, interleaved: %.2f\n", interleavedRatio);
  // The error_code overload keeps a failed removal from throwing at the very end.
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
