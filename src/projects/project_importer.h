#pragma once

#include "projects/project_error.h"
#include "projects/project_import_response.h"
#include "projects/project_services.h"
#include "storage/zip_extractor.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// Turns a project archive back into a project: its documents, and its
// pictures as retained pictures of the importing owner with a map from
// their old identifiers to the new ones; the Talvo flavour brings a
// project of the projects folder under a fresh identifier. The archive is
// unpacked in a folder of the private temporary folder that is removed when
// the import ends; an import that fails changes neither the retained
// pictures nor the projects folder. Runs on the calling thread (a pool thread).
class ProjectImporter {
 public:
  ProjectImporter(std::shared_ptr<const ProjectPictures> pictures, std::optional<std::filesystem::path> projectsFolder,
                  std::filesystem::path temporaryDirectory, ZipExtractor extractor);

  // Failures are logged.
  std::expected<ProjectImportResponse, ProjectError> importArchive(const std::filesystem::path& archive,
                                                                   const std::string& owner) const;

 private:
  struct Unpacked {
    std::filesystem::path folder;
    std::string title;
  };
  std::expected<ProjectImportResponse, ProjectError> importProjectFolder(const Unpacked& unpacked,
                                                                         const std::string& owner) const;
  std::expected<ProjectImportResponse, ProjectError> importTalvoFolder(const Unpacked& unpacked) const;
  // Picture files of the folder (hidden ones left out) taken over for the owner.
  void importImages(const std::vector<std::filesystem::path>& files, const std::string& owner,
                    ProjectImportResponse& response) const;

  std::shared_ptr<const ProjectPictures> pictures_;
  std::optional<std::filesystem::path> projectsFolder_;
  std::filesystem::path temporaryDirectory_;
  ZipExtractor extractor_;
};

}  // namespace atelier
