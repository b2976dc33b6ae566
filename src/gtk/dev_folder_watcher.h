#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace atelier::gtk {

// Watches a folder and every folder below it (GFileMonitor); a burst of
// changes calls back once, after the folder has been quiet for the debounce
// time. New subfolders are watched as they appear. Main thread.
class DevFolderWatcher {
 public:
  DevFolderWatcher(std::filesystem::path folder, unsigned debounceMilliseconds, std::function<void()> changed);
  ~DevFolderWatcher();
  DevFolderWatcher(const DevFolderWatcher&) = delete;
  DevFolderWatcher& operator=(const DevFolderWatcher&) = delete;

 private:
  void watch(const std::filesystem::path& folder);
  static void onChange(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);
  static gboolean onQuiet(gpointer self);

  std::filesystem::path root_;
  unsigned debounce_;
  std::function<void()> changed_;
  std::map<std::string, GFileMonitor*> monitors_;
  guint timer_ = 0;
};

}  // namespace atelier::gtk
