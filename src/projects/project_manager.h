#pragma once

#include "projects/project_error.h"
#include "projects/project_import_response.h"
#include "projects/project_services.h"
#include "storage/zip_extractor.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// What the page hands over to save as a project archive.
struct ProjectExport {
  std::string title;
  std::string projectJson;
  std::string metaJson;
  std::vector<std::string> pictureIds;
};

// Turns a project into a ZIP archive the user keeps anywhere, and such an
// archive back into a project: its documents, and its pictures as retained
// pictures of the importing owner with a map from their old identifiers to
// the new ones. The Talvo flavour carries a project of the projects folder.
//
// Work happens in folders of the private temporary folder that are removed
// when it is done. Archives are written beside their destination and
// renamed into place only when complete; an import that fails changes
// neither the retained pictures nor the projects folder.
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
  using Failure = std::function<void(ProjectError)>;
  using ExportCompletion = std::function<void(std::optional<std::filesystem::path>)>;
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

  // Copies the pictures into the folder, each named after its identifier;
  // completes (or fails) where the last copy answers.
  static void exportProjectImages(std::vector<ExportPicture> pictures, const std::filesystem::path& folder,
                                  std::function<void()> completion, Failure failure);
  void zipDir(const std::filesystem::path& folder, const std::filesystem::path& destination,
              std::string_view mimeType, ExportCompletion completion, Failure failure);

 private:
  class WorkFolder;
  struct Unpacked;
  std::expected<std::shared_ptr<WorkFolder>, ProjectError> prepareStaging(const std::string& title) const;
  // zipDir's work; failures are logged.
  static std::expected<std::filesystem::path, ProjectError> zipFolder(const std::filesystem::path& folder,
                                                                      const std::filesystem::path& destination,
                                                                      std::string_view mimeType);
  // Zips the staging folder, removes it, then answers on the main queue.
  static void finishExport(const std::shared_ptr<WorkFolder>& staging, const std::filesystem::path& folder,
                           const std::filesystem::path& destination, std::string_view mimeType,
                           const ExportCompletion& completion, const Failure& failure);
  std::expected<ProjectImportResponse, ProjectError> importFrom(const std::filesystem::path& archive,
                                                                const std::string& owner) const;
  std::expected<ProjectImportResponse, ProjectError> importProjectFolder(const Unpacked& unpacked,
                                                                         const std::string& owner) const;
  std::expected<ProjectImportResponse, ProjectError> importTalvoFolder(const Unpacked& unpacked) const;
  // Picture files of the folder (hidden ones left out) taken over for the owner.
  void importImages(const std::vector<std::filesystem::path>& files, const std::string& owner,
                    ProjectImportResponse& response) const;

  Services services_;
};

}  // namespace atelier
