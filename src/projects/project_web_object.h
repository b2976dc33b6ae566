#pragma once

#include "bridge/web_object.h"
#include "projects/project_manager.h"

#include <memory>

namespace atelier {

// "project": saves the open project as a project archive, a project of the
// projects folder as a Talvo archive, and opens a project archive. Calls
// arrive on the main thread, where the panels run; the work goes to the
// pool. Every failure is one ProjectError answer (a cancelled panel: 0).
class ProjectWebObject : public WebObject {
 public:
  explicit ProjectWebObject(std::shared_ptr<ProjectManager> manager);

 private:
  // The save panel, then the export on the pool, answered with the archive's path.
  void exportWithPanel(const WebRequest& request, const std::string& title,
                       std::function<void(const std::filesystem::path&, ProjectManager::ExportCompletion,
                                          ProjectManager::Failure)>
                           work) const;

  std::shared_ptr<ProjectManager> manager_;
};

}  // namespace atelier
