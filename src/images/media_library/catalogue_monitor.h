#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace atelier {

// The thread that loads catalogues and watches them. It runs its own GLib
// loop: file monitors on the catalogues and settings files and a mount
// monitor for removable collections report there, and after a quiet spell
// (at most 5 s after the first change) `reload` runs there.
class CatalogueMonitor {
 public:
  // reload runs on the monitor's thread, first at once.
  CatalogueMonitor(double quietSeconds, std::function<void(CatalogueMonitor&)> reload);
  ~CatalogueMonitor();
  CatalogueMonitor(const CatalogueMonitor&) = delete;
  CatalogueMonitor& operator=(const CatalogueMonitor&) = delete;

  // Replaces the watched files (a missing file is watched for appearing).
  // Monitor thread only (from reload).
  void watch(const std::vector<std::filesystem::path>& files);
  // Runs reload after `seconds`, unless one is due earlier. Any thread.
  void reloadAfter(double seconds);
  // A change was seen: reload after the quiet spell. Any thread.
  void changed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace atelier
