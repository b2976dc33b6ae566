/*
 * Keeps one GFileMonitor per folder under a root, keyed by path, and merges their events through a
 * single GLib timeout. The constructor walks the tree once. onChange adds monitors for folders
 * created later and restarts the timeout on each event, and onQuiet calls the callback when the
 * timeout runs out.
 */
#include "gtk/dev_folder_watcher.h"

#include "core/logging.h"

namespace atelier::gtk {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "Development/FolderWatcher";

bool isHidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

}  // namespace

DevFolderWatcher::DevFolderWatcher(fs::path folder, unsigned debounceMilliseconds, std::function<void()> changed)
    : root_(std::move(folder)), debounce_(debounceMilliseconds), changed_(std::move(changed)) {
  watch(root_);
  std::error_code ec;
  // Errors end the walk instead of throwing; hidden folders are neither watched nor entered.
  for (fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (isHidden(it->path())) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec)) watch(it->path());
  }
}

DevFolderWatcher::~DevFolderWatcher() {
  if (timer_) g_source_remove(timer_);
  for (auto& [path, monitor] : monitors_) {
    // Handlers are disconnected first, so cancelling or a late event cannot call into a destroyed
    // watcher.
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
}

void DevFolderWatcher::watch(const fs::path& folder) {
  // A folder that is already watched, such as one reported as created after the walk found it,
  // gets no second monitor.
  if (monitors_.contains(folder.string())) return;
  GFile* file = g_file_new_for_path(folder.c_str());
  GError* error = nullptr;
  GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(file);
  if (!monitor) {
    logWarning(kSource, "watch(_:)", "Cannot watch the folder: " + std::string(error ? error->message : folder.string()));
    g_clear_error(&error);
    return;
  }
  g_signal_connect(monitor, "changed", G_CALLBACK(onChange), this);
  monitors_.emplace(folder.string(), monitor);
}

void DevFolderWatcher::onChange(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer data) {
  auto* self = static_cast<DevFolderWatcher*>(data);
  if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
  if (char* path = g_file_get_path(file)) {
    fs::path changed(path);
    g_free(path);
    // Editors' swap and backup files do not change the page.
    if (isHidden(changed) || changed.filename().string().ends_with('~')) return;
    std::error_code ec;
    if (event == G_FILE_MONITOR_EVENT_CREATED && fs::is_directory(changed, ec)) self->watch(changed);
  }
  // Every event restarts the timer: with a 300 ms debounce and events at 0, 100 and 250 ms, the
  // callback runs once, at 550 ms.
  if (self->timer_) g_source_remove(self->timer_);
  self->timer_ = g_timeout_add(self->debounce_, onQuiet, self);
}

gboolean DevFolderWatcher::onQuiet(gpointer data) {
  auto* self = static_cast<DevFolderWatcher*>(data);
  // Cleared before the callback so the destructor never removes a source that has already ended.
  self->timer_ = 0;
  logInfo(kSource, "onQuiet", "Reloading after a change in " + self->root_.string());
  self->changed_();
  return G_SOURCE_REMOVE;
}

}  // namespace atelier::gtk
