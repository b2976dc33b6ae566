#pragma once

#include "projects/project_error.h"
#include "projects/project_exporter.h"
#include "projects/project_import_response.h"
#include "projects/project_importer.h"
#include "projects/project_outcome.h"
#include "projects/project_services.h"
#include "storage/zip_extractor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// Project archives as the page asks for them: the file panels, then an
// export (ProjectExporter) or an import (ProjectImporter).
//
// Panels run on the main thread (saveURL, importProject). Exports run on the
// calling thread (a pool thread) up to the picture copies and go on where
// the copies answer, never waiting for them. Completions and failures arrive
// on the main queue, except "Could not write all images", which arrives on
// the thread of the last picture copy.
class ProjectManager : public std::enable_shared_from_this<ProjectManager> {
 public:
  struct Services {
    std::shared_ptr<const ProjectPictures> pictures;
    std::shared_ptr<ProjectPanels> panels;
    // The load/save module's projects folder; none without a pictures folder.
    std::optional<std::filesystem::path> projectsFolder;
    std::filesystem::path temporaryDirectory;
    ZipExtractor extractor;
  };
  using Failure = ProjectFailure;
  using ExportCompletion = ProjectExporter::Completion;
  using ImportCompletion = std::function<void(ProjectImportResponse)>;

  explicit ProjectManager(Services services);

  // The save panel for a project archive, preset with the title.
  std::optional<std::filesystem::path> saveURL(const std::string& title);

  void exportProject(const ProjectExport& project, const std::filesystem::path& destination,
                     ExportCompletion completion, Failure failure);
  void exportTalvoProject(const std::string& title, const std::string& projectId,
                          const std::filesystem::path& destination, ExportCompletion completion, Failure failure);
  // Runs the open panel, then imports on the pool; a cancelled panel fails
  // ("Cancelled", 0) before this returns.
  void importProject(const std::string& owner, ImportCompletion completion, Failure failure);
  // Imports the archive on the calling thread.
  void importArchive(const std::filesystem::path& archive, const std::string& owner, ImportCompletion completion,
                     Failure failure);
  // Zips a laid-out project folder to the destination; any thread.
  void zipDir(const std::filesystem::path& folder, const std::filesystem::path& destination,
              std::string_view mimeType, ExportCompletion completion, Failure failure);

 private:
  std::shared_ptr<ProjectPanels> panels_;
  ProjectExporter exporter_;
  ProjectImporter importer_;
};

}  // namespace atelier
