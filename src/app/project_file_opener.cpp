/*
 * Hands project files to the page. open records each file's normalized absolute path for
 * wasHandedOver, under the mutex. It then either posts kOpenProjectFile at once or queues the file
 * until the initialization notification, which releases the queue in order and marks the page
 * started for good.
 */
#include "app/project_file_opener.h"

#include "app/notification_names.h"
#include "app/notifications_web_object.h"
#include "core/logging.h"

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "Projects/ProjectFileOpener";
constexpr const char* kProjectMimeType = "application/x-atelier-project";

}  // namespace

ProjectFileOpener::ProjectFileOpener(std::shared_ptr<platform::Application> application, NotificationCenter& center)
    : application_(std::move(application)), center_(center) {
  started_ = center_.addObserver(notifications::kWebViewDidCompleteInitialization, [this](const Notification&) {
    pageStarted_ = true;
    // The queue is moved out and emptied first, so it stays empty while the files are posted.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& file : waiting) deliver(file);
  });
}

ProjectFileOpener::~ProjectFileOpener() { center_.removeObserver(started_); }

void ProjectFileOpener::open(const fs::path& file) {
  std::error_code ec;
  auto absolute = fs::absolute(file, ec);
  // If the absolute path cannot be made, the path is kept as given.
  if (ec) absolute = file;
  {
    std::lock_guard lock(mutex_);
    handedOver_.insert(absolute.lexically_normal());
  }
  logInfo(kSource, "open(_:)", "Project file handed over: " + absolute.string());
  if (!pageStarted_) return waiting_.push_back(absolute);
  deliver(absolute);
}

bool ProjectFileOpener::wasHandedOver(const fs::path& file) const {
  std::lock_guard lock(mutex_);
  // The path asked about is normalized but not made absolute, so it must be given in the form open
  // stored.
  return handedOver_.contains(file.lexically_normal());
}

void ProjectFileOpener::noteUsed(const fs::path& file) {
  if (application_) application_->addRecentFile(file, kProjectMimeType);
}

void ProjectFileOpener::deliver(const fs::path& file) {
  center_.post(kOpenProjectFile, PagePayload{{{"name", kOpenProjectFile}, {"file", file.string()}}});
}

}  // namespace atelier
