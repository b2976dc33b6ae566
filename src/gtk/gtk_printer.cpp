#include "gtk/gtk_printer.h"

namespace atelier::gtk {
namespace {

// One print job: the offscreen web view lives until printing has finished.
// The job is deleted only after every signal handler that names it is gone,
// and never inside a signal of the view it destroys.
struct PrintJob {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitPrintOperation* operation = nullptr;
  GtkWindow* parent = nullptr;
  std::optional<std::filesystem::path> pdfOutput;
  std::function<void(const std::string&)> loadFailed;
  bool started = false;
  bool finished = false;

  void finish() {
    if (finished) return;
    finished = true;
    g_signal_handlers_disconnect_by_data(view, this);
    if (operation) g_signal_handlers_disconnect_by_data(operation, this);
    g_idle_add(
        +[](gpointer data) -> gboolean {
          delete static_cast<PrintJob*>(data);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  ~PrintJob() {
    if (operation) g_object_unref(operation);
    gtk_widget_destroy(window);
    g_object_unref(window);
  }
};

void startPrinting(PrintJob* job) {
  job->started = true;
  job->operation = webkit_print_operation_new(job->view);
  g_signal_connect_swapped(job->operation, "finished", G_CALLBACK(+[](PrintJob* done) { done->finish(); }), job);
  if (job->pdfOutput) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    auto uri = "file://" + job->pdfOutput->string();
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
    webkit_print_operation_set_print_settings(job->operation, settings);
    g_object_unref(settings);
    webkit_print_operation_print(job->operation);
  } else if (webkit_print_operation_run_dialog(job->operation, job->parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    // A cancelled dialog prints nothing and sends no "finished".
    job->finish();
  }
}

}  // namespace

GtkPrinter::GtkPrinter(WebKitWebContext* context, GtkWindow* parent, std::optional<std::filesystem::path> pdfOutput)
    : context_(context), parent_(parent), pdfOutput_(std::move(pdfOutput)) {}

void GtkPrinter::printHTML(const std::string& html, const std::string& baseURL,
                           std::function<void(const std::string& error)> loadFailed) {
  // Ephemeral: the document's scripts run again here, and must not count in
  // the editor's local storage or see its cookies. The loopback base address
  // stays, so the document's pictures load.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "is-ephemeral", TRUE, nullptr));
  auto* job = new PrintJob{gtk_offscreen_window_new(), view, nullptr, parent_, pdfOutput_, std::move(loadFailed)};
  g_object_ref_sink(job->window);
  gtk_container_add(GTK_CONTAINER(job->window), GTK_WIDGET(job->view));
  gtk_widget_show_all(job->window);
  g_signal_connect(job->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, PrintJob* self) {
                     if (event == WEBKIT_LOAD_FINISHED && !self->started) startPrinting(self);
                   }),
                   job);
  g_signal_connect(job->view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, PrintJob* self) -> gboolean {
                     if (self->loadFailed) self->loadFailed(error ? error->message : "load failed");
                     self->started = true;
                     self->finish();
                     return TRUE;
                   }),
                   job);
  webkit_web_view_load_html(job->view, html.c_str(), baseURL.c_str());
}

}  // namespace atelier::gtk
