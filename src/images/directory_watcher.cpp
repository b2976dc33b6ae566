#include "images/directory_watcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <string>

namespace atelier {
namespace fs = std::filesystem;

// The GIO monitor (inotify underneath). Its signal is disconnected and the
// monitor cancelled before the watcher goes, so no event reaches a destroyed
// watcher.
struct DirectoryWatcher::Monitor {
  GFile* directory = nullptr;
  GFileMonitor* monitor = nullptr;
  DirectoryWatcher* owner = nullptr;

  ~Monitor() {
    if (monitor) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    if (directory) g_object_unref(directory);
  }

  static void changed(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<Monitor*>(data);
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_DELETED:
      case G_FILE_MONITOR_EVENT_MOVED_IN:
      case G_FILE_MONITOR_EVENT_MOVED_OUT:
      case G_FILE_MONITOR_EVENT_RENAMED:
        break;
      default:
        return;  // content edits, attributes, unmounts
    }
    // Only entries of the folder itself; the folder's own removal is not a change of its entries.
    if (!file || !g_file_has_parent(file, self->directory)) return;
    self->owner->directoryDidChange();
  }
};

namespace {

// The folder must exist and be readable now, as an open of it would need;
// GIO alone would also watch a path that does not exist yet.
bool canOpenDirectory(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::make(const std::any& watched, Handler handler) {
  fs::path path;
  if (const auto* text = std::any_cast<std::string>(&watched)) {
    path = *text;
  } else if (const auto* location = std::any_cast<fs::path>(&watched)) {
    path = *location;
  } else {
    return nullptr;
  }
  return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(std::move(path), std::move(handler)));
}

DirectoryWatcher::DirectoryWatcher(fs::path path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
  if (path_.empty() || !canOpenDirectory(path_)) return;
  auto monitor = std::make_unique<Monitor>();
  monitor->owner = this;
  monitor->directory = g_file_new_for_path(path_.c_str());
  // Events reach the main context of the thread that builds the monitor: the main thread.
  monitor->monitor = g_file_monitor_directory(monitor->directory, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  if (!monitor->monitor) return;
  g_signal_connect(monitor->monitor, "changed", G_CALLBACK(&Monitor::changed), monitor.get());
  monitor_ = std::move(monitor);
}

DirectoryWatcher::~DirectoryWatcher() = default;

void DirectoryWatcher::directoryDidChange() {
  if (handler_) handler_(*this);
}

}  // namespace atelier
