#include "gtk/gtk_printer.h"

#include "app/page_size.h"
#include "core/logging.h"

namespace atelier::gtk {
namespace {

constexpr const char* kSource = "Webview Communication/PrintHandler";

// The size the document's @page rules declare (the last one that names one).
constexpr const char* kPageSizeScript = R"JS((function () {
  var size = '';
  for (var i = 0; i < document.styleSheets.length; i++) {
    var rules;
    try { rules = document.styleSheets[i].cssRules; } catch (e) { continue; }
    for (var j = 0; j < rules.length; j++) {
      var rule = rules[j];
      if (rule.type !== 6) continue;
      var found = rule.style.getPropertyValue('size') || ((/size\s*:\s*([^;}]*)/.exec(rule.cssText) || [])[1]) || '';
      if (found) size = found;
    }
  }
  return size;
})())JS";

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

// WebKit lays the document out on the operation's paper and ignores the CSS
// size: the paper is made that size, without margins (the page has its own).
GtkPaperSize* paperFor(const std::optional<PageSize>& size) {
  if (!size) return nullptr;
  return gtk_paper_size_new_custom("atelier-page", "Page of the document", size->widthMM, size->heightMM, GTK_UNIT_MM);
}

void startPrinting(PrintJob* job, const std::optional<PageSize>& size) {
  job->operation = webkit_print_operation_new(job->view);
  g_signal_connect_swapped(job->operation, "finished", G_CALLBACK(+[](PrintJob* done) { done->finish(); }), job);
  GtkPaperSize* paper = paperFor(size);
  if (paper) {
    logDebug(kSource, "startPrinting", "Page size " + std::to_string(size->widthMM) + " x " + std::to_string(size->heightMM) + " mm");
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(job->operation, setup);
    g_object_unref(setup);
  }
  if (job->pdfOutput) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    if (paper) {
      gtk_print_settings_set_paper_size(settings, paper);
      gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    }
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
  if (paper) gtk_paper_size_free(paper);
}

// Reads the document's page size first; a document without one prints on the printer's paper.
void readPageSizeAndPrint(PrintJob* job) {
  job->started = true;
  webkit_web_view_evaluate_javascript(
      job->view, kPageSizeScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<PrintJob*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<PageSize> size;
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          size = parsePageSize(text);
          g_free(text);
        }
        if (error) g_error_free(error);
        if (value) g_object_unref(value);
        if (!self->finished) startPrinting(self, size);
      },
      job);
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
                     if (event == WEBKIT_LOAD_FINISHED && !self->started) readPageSizeAndPrint(self);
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
