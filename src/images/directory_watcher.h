#pragma once

#include "images/watcher.h"

#include <any>
#include <filesystem>
#include <functional>
#include <memory>

namespace atelier {

// Watches one folder on disk: entries added to it, removed from it or
// renamed in it are reported; changes inside subfolders and edits of file
// contents are not. Built, used and destroyed on the main thread; the
// handler runs there, once per delivered change.
class DirectoryWatcher : public Watcher {
 public:
  using Handler = std::function<void(DirectoryWatcher&)>;

  // Nothing unless `watched` holds a path (std::string or std::filesystem::path).
  // A folder that cannot be opened still gives a watcher; it never reports.
  static std::unique_ptr<DirectoryWatcher> make(const std::any& watched, Handler handler);
  ~DirectoryWatcher() override;

  const std::filesystem::path& path() const { return path_; }
  bool isMonitoring() const { return monitor_ != nullptr; }

 private:
  struct Monitor;
  DirectoryWatcher(std::filesystem::path path, Handler handler);
  void directoryDidChange();

  std::filesystem::path path_;
  Handler handler_;
  std::unique_ptr<Monitor> monitor_;
};

}  // namespace atelier
