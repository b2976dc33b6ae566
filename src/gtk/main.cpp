// Process entry: the command line, one instance through the desktop's
// application registry, the desktop services, the application delegate and
// the main loop run by the application.
#include "app/app_delegate.h"
#include "app/application_settings.h"
#include "app/close_manager.h"
#include "app/command_line.h"
#include "app/development_mode.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "core/work_pool.h"
#include "gtk/application_icon.h"
#include "gtk/dev_folder_watcher.h"
#include "gtk/gtk_application_services.h"
#include "gtk/gtk_color_scheme.h"
#include "gtk/gtk_folder_icons.h"
#include "gtk/gtk_main_window.h"
#include "app/platform_services.h"
#include "app/print_manager.h"
#include "app/start_timeline.h"
#include "gtk/gtk_panels.h"
#include "gtk/gtk_printer.h"
#include "gtk/gtk_shell_services.h"
#include "gtk/gtk_update_dialogs.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_web_view.h"
#include "gtk/screenshot.h"
#include "serving/development_web_app.h"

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
#include <string>
#include <string_view>
#include <vector>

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
  std::unique_ptr<gtk::DevFolderWatcher> devFolderWatcher;
};

struct Launch {
  CommandLine options;
  std::chrono::steady_clock::time_point started;
  int argc;
  char** argv;
  GtkApplication* gtkApplication = nullptr;
  std::optional<Running> running;
  guint logoutInhibition = 0;
};

gboolean quitOnSignal(gpointer data) {
  auto* state = static_cast<Launch*>(data);
  logWarning("AppDelegate", "signal", "Terminated by signal");
  // The user (or the system) asked: no question to the page. Ending from
  // inside a panel's nested loop ends the process at once.
  CloseManager::shared().reallyClose = true;
  if (state->running) {
    state->running->application->terminate();
  } else {
    g_application_quit(G_APPLICATION(state->gtkApplication));
  }
  return G_SOURCE_REMOVE;
}

// The session is ending (logout, shutdown): the page is asked as for quitting;
// until it agreed, the logout waits with a reason the desktop shows.
void queryEnd(GtkApplication* gtkApplication, Launch* state) {
  if (!state->running) return;
  if (!state->logoutInhibition) {
    state->logoutInhibition =
        gtk_application_inhibit(gtkApplication, state->running->window->window(), GTK_APPLICATION_INHIBIT_LOGOUT,
                                Resources::localizedString("platform.inhibit.logout").c_str());
  }
  logInfo("AppDelegate", "queryEnd", "The session is ending: the page is asked to close");
  if (state->running->delegate->applicationShouldTerminate()) state->running->application->terminate();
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
  start_timeline::mark("launch");
  gtk::useApplicationIcon();
  auto window = std::make_shared<gtk::GtkMainWindow>();
  gtk_window_set_application(window->window(), gtkApplication);
  g_signal_connect(window->window(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     start_timeline::mark("window mapped");
                     return FALSE;
                   }),
                   nullptr);
  auto webDataDirectory = AppPaths::dataDirectory() / "WebKit";
  auto webContext = std::make_shared<gtk::GtkWebContext>(webDataDirectory, AppPaths::cacheDirectory() / "WebKit");
  // Emitted just before each web process is launched.
  g_signal_connect(webContext->context(), "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer) { start_timeline::mark("web process spawned"); }),
                   nullptr);
  start_timeline::mark("window and web context");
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
                                                   makeApplicationSettings());
  start_timeline::mark("settings and cookies");
  auto* delegate = running.delegate.get();
  auto quitRequest = [delegate, application] {
    if (delegate->applicationShouldTerminate()) application->terminate();
  };
  window->onQuitRequest(quitRequest);
  g_unix_signal_add(SIGINT, quitOnSignal, &state);
  g_unix_signal_add(SIGTERM, quitOnSignal, &state);
  gtk::followDesktopColorScheme();

  delegate->applicationDidFinishLaunching(state.argc, state.argv);
  start_timeline::mark("launched");
  if (DevelopmentMode::isOn()) {
    // Every level of the page's console and of our own lines, while developing.
    Log::setLevel(Log::level() | kLogInfo | kLogDebug);
    logWarning("AppDelegate", "applicationDidFinishLaunching(_:)", "Development mode: " + WebviewManager::startURL());
  }

  if (auto view = std::dynamic_pointer_cast<gtk::GtkWebView>(delegate->webViewController()->webview())) {
    g_signal_connect(view->view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_COMMITTED) start_timeline::mark("load committed");
                     }),
                     nullptr);
    if (auto folder = DevelopmentWebApp::folder()) {
      // A saved file shows at once: one reload per burst of changes.
      running.devFolderWatcher = std::make_unique<gtk::DevFolderWatcher>(*folder, 300, [view] { view->reload(); });
    }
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

// Project files from the command line, the file manager or a second start:
// the first one starts the application, later ones reach the running window.
void openFiles(GtkApplication* gtkApplication, GFile** files, int count, const char*, Launch* state) {
  if (!state->running) {
    launch(gtkApplication, *state);
  } else {
    gtk_window_present(state->running->window->window());
  }
  for (int i = 0; i < count; ++i) {
    char* path = g_file_get_path(files[i]);
    if (!path) continue;
    state->running->delegate->openFile(path);
    g_free(path);
  }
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
  if (options->development && options->development->kind == DevelopmentSource::Kind::folder) {
    std::error_code ec;
    auto folder = std::filesystem::canonical(options->development->location, ec);
    if (ec || !std::filesystem::is_regular_file(folder / "index.html", ec)) {
      std::fprintf(stderr, "atelier: --dev needs a folder with an index.html: %s\n",
                   options->development->location.c_str());
      return 1;
    }
    DevelopmentWebApp::setFolder(folder);
  }
  DevelopmentMode::set(options->development);
  MainQueue::adoptCurrentThread();
  if (options->printLoadTime) start_timeline::enable(started);
  start_timeline::mark("main");

  auto id = applicationId(*options);
  GtkApplication* gtkApplication = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  // GtkApplication's own start-up (GTK initialised, the display opened) runs inside registering.
  g_signal_connect_after(gtkApplication, "startup", G_CALLBACK(+[](GApplication*, gpointer) {
                           start_timeline::mark("display opened");
                         }),
                         nullptr);
  const bool registered = g_application_register(G_APPLICATION(gtkApplication), nullptr, &error);
  start_timeline::mark("registered");
  if (!registered) {
    std::fprintf(stderr, "atelier: could not register as %s: %s\n", id.c_str(), error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(gtkApplication);
    return 1;
  }
  // What the application itself reads: the program's name, and the project
  // file to open, which GApplication hands to the running instance's "open".
  std::string file = options->file ? options->file->string() : std::string();
  std::vector<char*> runArguments{argv[0]};
  if (options->file) runArguments.push_back(file.data());
  const int runCount = static_cast<int>(runArguments.size());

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
      // Sends the activation (or the file) to the first instance and waits until it left.
      status = g_application_run(G_APPLICATION(gtkApplication), runCount, runArguments.data());
      std::printf("%s is already running: its window was brought to the front.\n", AppInfo::displayName().c_str());
    }
    g_object_unref(gtkApplication);
    return status;
  }

  Launch state{*options, started, argc, argv, gtkApplication, std::nullopt};
  // Logout and shutdown ask through the session manager's query-end.
  g_object_set(gtkApplication, "register-session", TRUE, nullptr);
  g_signal_connect(gtkApplication, "query-end", G_CALLBACK(queryEnd), &state);
  g_signal_connect(gtkApplication, "activate", G_CALLBACK(activate), &state);
  g_signal_connect(gtkApplication, "open", G_CALLBACK(openFiles), &state);
  // Our options are read: the application sees only the program's name and the file.
  int status = g_application_run(G_APPLICATION(gtkApplication), runCount, runArguments.data());
  // The delegate goes first; the window outlives the services that draw into it.
  if (state.running) state.running->devFolderWatcher.reset();
  if (state.running) state.running->delegate.reset();
  PlatformServices::set(nullptr, nullptr);
  PrintManager::shared().setPrinter(nullptr);
  state.running.reset();
  g_object_unref(gtkApplication);
  if (!WorkPool::finish(std::chrono::seconds(5))) {
    logWarning("AppDelegate", "main", "Background work still running at exit");
  }
  Log::flush();
  return status;
}
