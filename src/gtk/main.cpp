// Process entry: the command line, one instance through the desktop's
// application registry, the desktop services, the application delegate and
// the main loop run by the application.
#include "app/app_delegate.h"
#include "app/command_line.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "gtk/application_icon.h"
#include "gtk/gtk_application_services.h"
#include "gtk/gtk_folder_icons.h"
#include "gtk/gtk_main_window.h"
#include "app/platform_services.h"
#include "app/print_manager.h"
#include "gtk/gtk_panels.h"
#include "gtk/gtk_printer.h"
#include "gtk/gtk_shell_services.h"
#include "gtk/gtk_update_dialogs.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_web_view.h"
#include "gtk/screenshot.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

using namespace atelier;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Everything the first activation builds; torn down after the main loop.
struct Running {
  std::shared_ptr<gtk::GtkMainWindow> window;
  std::shared_ptr<platform::Application> application;
  std::unique_ptr<AppDelegate> delegate;
};

struct Launch {
  CommandLine options;
  std::chrono::steady_clock::time_point started;
  int argc;
  char** argv;
  std::optional<Running> running;
};

gboolean quitOnSignal(gpointer application) {
  logWarning("AppDelegate", "signal", "Terminated by signal");
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_REMOVE;
}

// Testing mode runs beside other instances (tests start several): it takes a
// name of its own on the bus.
std::string applicationId(const CommandLine& options) {
  auto id = AppInfo::bundleIdentifier();
  if (options.testing) id += ".Testing_" + std::to_string(::getpid());
  return id;
}

void launch(GtkApplication* gtkApplication, Launch& state) {
  const auto& options = state.options;
  const auto started = state.started;
  gtk::useApplicationIcon();
  auto window = std::make_shared<gtk::GtkMainWindow>();
  gtk_window_set_application(window->window(), gtkApplication);
  auto webDataDirectory = AppPaths::dataDirectory() / "WebKit";
  auto webContext = std::make_shared<gtk::GtkWebContext>(webDataDirectory, AppPaths::cacheDirectory() / "WebKit");
  DesktopServices services{window, std::make_shared<gtk::GtkPanels>(window->window()),
                           std::make_shared<gtk::GtkApplicationServices>(window, G_APPLICATION(gtkApplication)),
                           webContext, gtk::makeFolderIconProvider(),
                           std::make_shared<gtk::GtkUpdateDialogs>(window->window())};
  std::optional<std::filesystem::path> pdfOutput;
  if (const char* pdf = std::getenv("ATELIER_PRINT_TO_PDF"); pdf && *pdf) pdfOutput = pdf;
  PrintManager::shared().setPrinter(std::make_shared<gtk::GtkPrinter>(webContext->context(), window->window(), pdfOutput));
  auto application = services.application;
  PlatformServices::set(application, std::make_shared<gtk::GtkShellServices>(window->window(), window->overlay(),
                                                                             G_APPLICATION(gtkApplication)));

  auto& running = state.running.emplace(Running{window, application, nullptr});
  running.delegate = std::make_unique<AppDelegate>(std::move(services),
                                                   std::make_shared<UserDefaults>(UserDefaults::standardFile()));
  auto* delegate = running.delegate.get();
  auto quitRequest = [delegate, application] {
    if (delegate->applicationShouldTerminate()) application->terminate();
  };
  window->onQuitRequest(quitRequest);
  g_unix_signal_add(SIGINT, quitOnSignal, gtkApplication);
  g_unix_signal_add(SIGTERM, quitOnSignal, gtkApplication);

  delegate->applicationDidFinishLaunching(state.argc, state.argv);

  if (auto view = std::dynamic_pointer_cast<gtk::GtkWebView>(delegate->webViewController()->webview())) {
    view->onLoadFinished([&options, started, window, application, quitRequest, page = view->view()] {
      if (options.requestQuitAfter) MainQueue::postAfter(*options.requestQuitAfter, quitRequest);
      auto elapsed = millisecondsSince(started);
      logInfo("AppDelegate", "webView(_:didFinish:)", "Page loaded " + std::to_string(elapsed) + " ms after start");
      if (options.printLoadTime) std::printf("load finished after %.1f ms\n", elapsed);
      std::fflush(stdout);
      if (options.screenshot) {
        gtk::captureWindowAfterFirstPaint(window->window(), page, *options.screenshot,
                                          [application, file = *options.screenshot](bool saved) {
                                            std::printf(saved ? "screenshot written to %s\n"
                                                              : "could not write the screenshot %s\n",
                                                        file.c_str());
                                            std::fflush(stdout);
                                            application->terminate();
                                          },
                                          [&options, started] {
                                            if (!options.printLoadTime) return;
                                            std::printf("first paint after %.1f ms\n", millisecondsSince(started));
                                            std::fflush(stdout);
                                          });
      }
    });
  }
}

void activate(GtkApplication* gtkApplication, Launch* state) {
  // A later activation comes from a second start: show the running window.
  if (state->running) {
    logInfo("AppDelegate", "activate", "Activated by another start: the window comes to the front");
    return gtk_window_present(state->running->window->window());
  }
  launch(gtkApplication, *state);
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // GTK's own options (--display, ...) first; then ours.
  gtk_parse_args(&argc, &argv);
  auto options = CommandLine::parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "atelier: %s\nTry 'atelier --help' for the options.\n", options.error().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options->resources) Resources::setDirectory(*options->resources);
  if (auto problem = resourcesProblem(Resources::directory())) {
    std::fprintf(stderr, "atelier: %s\nName the resources directory with --resources DIR or ATELIER_RESOURCES.\n",
                 problem->c_str());
    return 1;
  }
  if (options->version) {
    std::printf("%s\n", versionText().c_str());
    return 0;
  }
  MainQueue::adoptCurrentThread();

  auto id = applicationId(*options);
  GtkApplication* gtkApplication = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtkApplication), nullptr, &error)) {
    std::fprintf(stderr, "atelier: could not register as %s: %s\n", id.c_str(), error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(gtkApplication);
    return 1;
  }
  // Without a session bus GLib runs every start on its own; with one, a second
  // start hands over to the first and ends.
  if (g_application_get_is_remote(G_APPLICATION(gtkApplication))) {
    int status = 0;
    if (options->screenshot) {
      std::fprintf(stderr, "atelier: already running; no screenshot taken\n");
      status = 1;
    } else if (options->askPhotoLibraries) {
      // The running instance read its settings at start: it would not ask.
      std::fprintf(stderr, "atelier: already running; quit it first to be asked about the photo libraries again\n");
      status = 1;
    } else {
      // Sends the activation to the first instance and waits until it left.
      status = g_application_run(G_APPLICATION(gtkApplication), 1, argv);
      std::printf("Atelier is already running: its window was brought to the front.\n");
    }
    g_object_unref(gtkApplication);
    return status;
  }

  Launch state{*options, started, argc, argv, std::nullopt};
  g_signal_connect(gtkApplication, "activate", G_CALLBACK(activate), &state);
  // Our options are read: the application sees only the program's name.
  int status = g_application_run(G_APPLICATION(gtkApplication), 1, argv);
  // The delegate goes first; the window outlives the services that draw into it.
  if (state.running) state.running->delegate.reset();
  PlatformServices::set(nullptr, nullptr);
  PrintManager::shared().setPrinter(nullptr);
  state.running.reset();
  g_object_unref(gtkApplication);
  Log::flush();
  return status;
}
