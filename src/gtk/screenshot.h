#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>

namespace atelier::gtk {

// Writes what the user sees as a PNG file: the window (header bar, menu bar)
// drawn with the web view's own rendering of the page in its place, taken
// once the page has painted after loading. The web process renders that
// snapshot itself, so it does not depend on when the page's pixels reach the
// window. done(false) when nothing could be written; painted, when given,
// is called as soon as the page's first frame was painted (start-up timing).
// Main thread only.
void captureWindowAfterFirstPaint(GtkWindow* window, WebKitWebView* view, const std::filesystem::path& file,
                                  std::function<void(bool saved)> done, std::function<void()> painted = {});

}  // namespace atelier::gtk
