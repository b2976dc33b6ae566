/*
 * Saves the window as a PNG once the page has painted. A script that waits two animation frames
 * and a 5-second timer race toward takeSnapshot, and the started flag turns whichever arrives
 * second into a no-op. The shared Capture holds its own references to the window and the view.
 * Each pending GLib callback owns a heap-boxed CapturePtr made by hold and freed by release, so
 * the Capture lives until the last callback has run. snapshotTaken draws the window, paints
 * WebKit's snapshot over the view's area, encodes the PNG in memory and reports the result through
 * done.
 */
#include "gtk/screenshot.h"

#include "core/atomic_file_writer.h"
#include "core/logging.h"

#include <memory>
#include <string>
#include <utility>

namespace atelier::gtk {
namespace {

constexpr const char* kSource = "AppDelegate";
constexpr const char* kFunction = "screenshot";
// A page that is never shown gets no animation frames: take it anyway.
constexpr guint kFrameWaitMilliseconds = 5000;
// Resolves after the second animation frame, when the first has been painted.
constexpr const char* kAfterNextPaint =
    "await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));";

struct Capture {
  Capture(GtkWindow* shown, WebKitWebView* page, std::filesystem::path target, std::function<void(bool)> completion)
      : window(GTK_WINDOW(g_object_ref(shown))), view(WEBKIT_WEB_VIEW(g_object_ref(page))), file(std::move(target)),
        done(std::move(completion)) {}
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Drops the references taken in the constructor, once no callback still holds this Capture.
  ~Capture() {
    g_object_unref(view);
    g_object_unref(window);
  }

  GtkWindow* window;
  WebKitWebView* view;
  std::filesystem::path file;
  std::function<void(bool)> done;
  // Called at most once: framesPainted empties it while calling it.
  std::function<void()> painted;
  bool started = false;
  guint fallback = 0;  // the timer holds the capture until it fires or is removed
};
using CapturePtr = std::shared_ptr<Capture>;

// Adds one strong reference for a C callback; each hold must be matched by exactly one release.
gpointer hold(const CapturePtr& capture) { return new CapturePtr(capture); }
CapturePtr release(gpointer data) {
  // The box is deleted on return, after its pointer has been copied out.
  std::unique_ptr<CapturePtr> box(static_cast<CapturePtr*>(data));
  return *box;
}

// Cairo's stream writer collects the PNG bytes into the std::string passed as closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool writeComposite(const Capture& capture, cairo_surface_t* page) {
  GtkWidget* toplevel = GTK_WIDGET(capture.window);
  int width = gtk_widget_get_allocated_width(toplevel), height = gtk_widget_get_allocated_height(toplevel);
  int x = 0, y = 0;
  // The view's offset inside the toplevel; a view sitting 46 pixels below the top gives y = 46.
  if (width <= 0 || height <= 0 || !gtk_widget_translate_coordinates(GTK_WIDGET(capture.view), toplevel, 0, 0, &x, &y)) {
    return false;
  }
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  // The window's own drawing supplies the chrome, and the view's area in it may be stale, so the
  // snapshot is painted over that area next.
  gtk_widget_draw(toplevel, cr);
  cairo_set_source_surface(cr, page, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  bool encoded = cairo_surface_write_to_png_stream(image, appendBytes, &png) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  if (!encoded) return false;
  // Writes the whole PNG in one step; a failure is logged with the system's message and reported
  // as false.
  auto written = writeFileAtomically(capture.file, png);
  if (!written) logError(kSource, kFunction, "Could not write " + capture.file.string() + ": " + written.error().message());
  return written.has_value();
}

void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data) {
  CapturePtr capture = release(data);
  GError* error = nullptr;
  cairo_surface_t* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!page) {
    logError(kSource, kFunction, std::string("No snapshot of the page: ") + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    // Nothing is written, and done still gets its single call.
    return capture->done(false);
  }
  bool saved = writeComposite(*capture, page);
  cairo_surface_destroy(page);
  capture->done(saved);
}

void takeSnapshot(const CapturePtr& capture) {
  if (capture->started) return;
  capture->started = true;
  // The timer callback sets fallback to zero first, so this only removes a timer that has not
  // fired yet; removing it drops the timer's hold.
  if (capture->fallback) g_source_remove(capture->fallback);
  capture->fallback = 0;
  webkit_web_view_get_snapshot(capture->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshotTaken, hold(capture));
}

void framesPainted(GObject* source, GAsyncResult* result, gpointer data) {
  CapturePtr capture = release(data);
  // Neither the result nor an error is used; a failed script still leads to the snapshot.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
    g_object_unref(value);
  }
  if (capture->painted) std::exchange(capture->painted, {})();
  takeSnapshot(capture);
}

}  // namespace

void captureWindowAfterFirstPaint(GtkWindow* window, WebKitWebView* view, const std::filesystem::path& file,
                                  std::function<void(bool)> done, std::function<void()> painted) {
  auto capture = std::make_shared<Capture>(window, view, file, std::move(done));
  capture->painted = std::move(painted);
  // The timer's hold is freed by its destroy notify, whether it fires or is removed.
  capture->fallback = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFrameWaitMilliseconds,
      [](gpointer data) -> gboolean {
        // Borrows the timer's box without releasing it; the destroy notify does that.
        auto& held = *static_cast<CapturePtr*>(data);
        held->fallback = 0;
        takeSnapshot(held);
        return G_SOURCE_REMOVE;
      },
      hold(capture), [](gpointer data) { release(data); });
  // A length of -1 means the body is NUL-terminated; WebKit runs it as an async function body,
  // which is what lets await work.
  webkit_web_view_call_async_javascript_function(view, kAfterNextPaint, -1, nullptr, nullptr, nullptr, nullptr,
                                                 framesPainted, hold(capture));
}

}  // namespace atelier::gtk
