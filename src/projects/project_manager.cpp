/*
 * Runs the file panels for project archives and forwards exports to ProjectExporter and imports to
 * ProjectImporter, both built from one Services bundle. importProject runs the open panel, then
 * posts the import to the WorkPool, keeping the manager alive through shared_from_this.
 * importArchive hands the importer's result to deliverProjectResult.
 */
#include "projects/project_manager.h"

#include "core/resources.h"
#include "core/work_pool.h"
#include "projects/project_archive_format.h"

namespace atelier {
namespace fs = std::filesystem;

// The exporter takes copies of pictures, projectsFolder and temporaryDirectory before the
// importer's initializer moves them out. This works because exporter_ is declared before
// importer_, and members are initialised in declaration order.
ProjectManager::ProjectManager(Services services)
    : panels_(std::move(services.panels)),
      exporter_(services.pictures, services.projectsFolder, services.temporaryDirectory),
      importer_(std::move(services.pictures), std::move(services.projectsFolder),
                std::move(services.temporaryDirectory), std::move(services.extractor)) {}

std::optional<fs::path> ProjectManager::saveURL(const std::string& title) {
  // Without panels there is no save panel and so no destination.
  if (!panels_) return std::nullopt;
  return panels_->runSavePanel(Resources::localizedString("platform.alert.save"), {std::string(kProjectFileType)},
                               title);
}

void ProjectManager::exportProject(const ProjectExport& project, const fs::path& destination,
                                   ExportCompletion completion, Failure failure) {
  exporter_.exportProject(project, destination, std::move(completion), std::move(failure));
}

void ProjectManager::exportTalvoProject(const std::string& title, const std::string& projectId,
                                        const fs::path& destination, ExportCompletion completion, Failure failure) {
  exporter_.exportTalvoProject(title, projectId, destination, std::move(completion), std::move(failure));
}

void ProjectManager::zipDir(const fs::path& folder, const fs::path& destination, std::string_view mimeType,
                            ExportCompletion completion, Failure failure) {
  ProjectExporter::zipDir(folder, destination, mimeType, std::move(completion), std::move(failure));
}

void ProjectManager::importProject(const std::string& owner, ImportCompletion completion, Failure failure) {
  auto archive = panels_ ? panels_->runOpenPanel({std::string(kProjectFileType)}) : std::nullopt;
  // With no panels or a cancelled panel, the call fails at once with code noError, before anything
  // is posted.
  if (!archive) return failure({"Cancelled", GeneralError::noError});
  // shared_from_this requires the manager to be owned by a shared_ptr when this runs; the captured
  // pointer keeps it alive until the import ends.
  WorkPool::post([self = shared_from_this(), archive = *archive, owner, completion = std::move(completion),
                  failure = std::move(failure)] { self->importArchive(archive, owner, completion, failure); });
}

void ProjectManager::importArchive(const fs::path& archive, const std::string& owner, ImportCompletion completion,
                                   Failure failure) {
  deliverProjectResult(importer_.importArchive(archive, owner), completion, failure);
}

}  // namespace atelier
