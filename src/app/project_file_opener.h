#pragma once

#include "core/notification_center.h"
#include "platform/main_window.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace atelier {

// Project files handed to the application (its command line, the file
// manager, a second start) reach the page as the notification
// kOpenProjectFile, whose callback answer is {"name": kOpenProjectFile,
// "file": PATH}; the page then imports the file with "readProjectExport"
// given that file. Only files handed over this way may be read without the
// open panel. Files handed over before the page called "webViewDidInit"
// wait for it. Project files written or read go to the desktop's recent
// files. Main thread, except wasHandedOver (any thread).
class ProjectFileOpener {
 public:
  static constexpr const char* kOpenProjectFile = "TzOpenProjectFile";

  ProjectFileOpener(std::shared_ptr<platform::Application> application, NotificationCenter& center);
  ~ProjectFileOpener();
  ProjectFileOpener(const ProjectFileOpener&) = delete;
  ProjectFileOpener& operator=(const ProjectFileOpener&) = delete;

  void open(const std::filesystem::path& file);
  bool wasHandedOver(const std::filesystem::path& file) const;
  // A project archive the user wrote or opened.
  void noteUsed(const std::filesystem::path& file);

 private:
  void deliver(const std::filesystem::path& file);

  std::shared_ptr<platform::Application> application_;
  NotificationCenter& center_;
  NotificationCenter::Token started_;
  bool pageStarted_ = false;
  std::vector<std::filesystem::path> waiting_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> handedOver_;
};

}  // namespace atelier
