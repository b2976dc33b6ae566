#pragma once

#include "bridge/web_object.h"
#include "projects/project_manager.h"

#include <memory>

namespace atelier {

// "project": saves the open project as a project archive, a project of the
// projects folder as a Talvo archive, and opens a project archive. Calls
// arrive on the main thread, where the panels run; the work goes to the
// pool. Every failure is one ProjectError answer (a cancelled panel: 0).
//
// "readProjectExport" takes the owner as a string, or {"owner", "file"}: a
// file handed to the application (Hooks::wasHandedOver) is imported without
// the open panel; any other file is refused with 110.
class ProjectWebObject : public WebObject {
 public:
  struct Hooks {
    // Any thread. Unset: no file is read without the panel.
    std::function<bool(const std::filesystem::path&)> wasHandedOver;
    // A project archive written or read, on the main queue. May be unset.
    std::function<void(const std::filesystem::path&)> used;
  };
  explicit ProjectWebObject(std::shared_ptr<ProjectManager> manager, Hooks hooks = {});

 private:
  // The save panel, then the export on the pool, answered with the archive's path.
  void exportWithPanel(const WebRequest& request, const std::string& title,
                       std::function<void(const std::filesystem::path&, ProjectManager::ExportCompletion,
                                          ProjectManager::Failure)>
                           work) const;

  void readProjectExport(const WebRequest& request) const;

  std::shared_ptr<ProjectManager> manager_;
  Hooks hooks_;
};

}  // namespace atelier
