#pragma once

#include "core/scoped_directory.h"
#include "projects/project_error.h"
#include "projects/project_outcome.h"
#include "projects/project_services.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atelier {

// What the page hands over to save as a project archive.
struct ProjectExport {
  std::string title;
  std::string projectJson;
  std::string metaJson;
  std::vector<std::string> pictureIds;
};

// Turns a project into a ZIP archive the user keeps anywhere. The archive's
// folder is laid out in a folder of its own in the private temporary folder,
// removed when the export ends; the archive is written beside its
// destination and renamed into place only when complete.
//
// Exports run on the calling thread (a pool thread) up to the picture
// copies and go on where the copies answer, never waiting for them.
// Completions and failures arrive on the main queue, except "Could not
// write all images", which arrives on the thread of the last picture copy.
class ProjectExporter {
 public:
  using Completion = std::function<void(std::optional<std::filesystem::path>)>;

  ProjectExporter(std::shared_ptr<const ProjectPictures> pictures, std::optional<std::filesystem::path> projectsFolder,
                  std::filesystem::path temporaryDirectory);

  void exportProject(const ProjectExport& project, const std::filesystem::path& destination, Completion completion,
                     ProjectFailure failure) const;
  // A project of the projects folder, with its own folder of files.
  void exportTalvoProject(const std::string& title, const std::string& projectId,
                          const std::filesystem::path& destination, Completion completion,
                          ProjectFailure failure) const;

  // Copies the pictures into the folder, each named after its identifier;
  // completes (or fails) where the last copy answers.
  static void exportProjectImages(std::vector<ExportPicture> pictures, const std::filesystem::path& folder,
                                  std::function<void()> completion, ProjectFailure failure);
  static void zipDir(const std::filesystem::path& folder, const std::filesystem::path& destination,
                     std::string_view mimeType, Completion completion, ProjectFailure failure);

 private:
  // The staging folder with the archive's folder named after the title
  // inside, its META-INF and PROJECT folders made and the format version written.
  std::expected<std::shared_ptr<ScopedDirectory>, ProjectError> prepareStaging(const std::string& title) const;
  // zipDir's work; failures are logged.
  static std::expected<std::filesystem::path, ProjectError> zipFolder(const std::filesystem::path& folder,
                                                                      const std::filesystem::path& destination,
                                                                      std::string_view mimeType);
  // Zips the staging folder, removes it, then answers on the main queue.
  static void finishExport(const std::shared_ptr<ScopedDirectory>& staging, const std::filesystem::path& folder,
                           const std::filesystem::path& destination, std::string_view mimeType,
                           const Completion& completion, const ProjectFailure& failure);

  std::shared_ptr<const ProjectPictures> pictures_;
  std::optional<std::filesystem::path> projectsFolder_;
  std::filesystem::path temporaryDirectory_;
};

}  // namespace atelier
