/*
 * Serves the "project" object's three calls. The two export calls decode their parameters and
 * share exportWithPanel: it runs the save panel on the calling thread, then hands a closure over
 * the manager to the work pool. The import call either leaves the whole import for an owner to the
 * manager, or reads a named archive on the pool. Answers reach the page through fulfill or reject.
 * The used hook hears of each archive path written or read.
 */
#include "projects/project_web_object.h"

#include "core/logging.h"
#include "core/work_pool.h"

#include <nlohmann/json.hpp>

namespace atelier {
namespace fs = std::filesystem;

ProjectWebObject::ProjectWebObject(std::shared_ptr<ProjectManager> manager, Hooks hooks)
    : WebObject("project"), manager_(std::move(manager)), hooks_(std::move(hooks)) {
  // Missing keys and wrong types throw: the call is answered with 12 before any panel opens.
  addFunction("writeProjectExport", [this](WebRequest request) {
    auto body = request.decodeParameters<nlohmann::json>();
    // The project is captured by value in the work closure, so it outlives this handler when the
    // closure runs later on the pool.
    ProjectExport project{body.at("title").get<std::string>(), body.at("projectJson").get<std::string>(),
                          body.at("metaJson").get<std::string>(),
                          body.at("pictureIds").get<std::vector<std::string>>()};
    exportWithPanel(request, project.title,
                    [manager = manager_, project](const fs::path& destination, auto completion, auto failure) {
                      manager->exportProject(project, destination, std::move(completion), std::move(failure));
                    });
  });
  addFunction("writeTalvoProjectExport", [this](WebRequest request) {
    auto body = request.decodeParameters<nlohmann::json>();
    auto title = body.at("title").get<std::string>();
    auto projectId = body.at("projectId").get<std::string>();
    // title and projectId are copied into the closure for the same reason.
    exportWithPanel(request, title,
                    [manager = manager_, title, projectId](const fs::path& destination, auto completion, auto failure) {
                      manager->exportTalvoProject(title, projectId, destination, std::move(completion),
                                                  std::move(failure));
                    });
  });
  addFunction("readProjectExport", [this](WebRequest request) { readProjectExport(request); });
}

void ProjectWebObject::readProjectExport(const WebRequest& request) const {
  // One rejection path is shared by both branches and by the manager; it holds a copy of the
  // request, so it can answer from whichever thread fails.
  auto fail = [request](const ProjectError& error) { request.reject(error); };
  // An object names the file as well; a string is the owner alone.
  const bool named = request.data && request.data->starts_with('{');
  if (!named) {
    return manager_->importProject(
        request.decodeParameters<std::string>(),
        [request](const ProjectImportResponse& response) { request.fulfill(response); }, fail);
  }
  auto body = request.decodeParameters<nlohmann::json>();
  auto owner = body.at("owner").get<std::string>();
  fs::path file(body.at("file").get<std::string>());
  // With no wasHandedOver hook, every named file is refused, so the object form works only where
  // the host installs the hook.
  if (!hooks_.wasHandedOver || !hooks_.wasHandedOver(file)) {
    logError("Projects/ProjectWebObject", "readProjectExport(_:)",
             "Refused to read " + file.string() + ": it was not handed to the application");
    // The refusal comes before any work is posted, so the manager never sees the path.
    return fail({"The file " + file.string() + " was not handed to the application", GeneralError::io});
  }
  // The used hook is copied out of hooks_, so the closure needs nothing from this object once
  // posted.
  WorkPool::post([manager = manager_, file, owner, request, fail, used = hooks_.used] {
    manager->importArchive(
        file, owner,
        [request, file, used](const ProjectImportResponse& response) {
          // The used hook runs only on success, so a failed import never reports the file as read.
          if (used) used(file);
          request.fulfill(response);
        },
        fail);
  });
}

void ProjectWebObject::exportWithPanel(
    const WebRequest& request, const std::string& title,
    std::function<void(const fs::path&, ProjectManager::ExportCompletion, ProjectManager::Failure)> work) const {
  auto destination = manager_->saveURL(title);
  // A cancelled panel is a rejection with noError, not a fulfilled empty answer, and nothing is
  // posted.
  if (!destination) return request.reject(ProjectError{"Cancelled", GeneralError::noError});
  WorkPool::post([request, destination = *destination, work = std::move(work), used = hooks_.used] {
    work(
        destination,
        [request, used](std::optional<fs::path> written) {
          // An export that ends without a path is fulfilled with no value, and the used hook is
          // not called.
          if (!written) return request.fulfill();
          if (used) used(*written);
          // Otherwise the page receives the written archive's path as a string.
          request.fulfill(written->string());
        },
        [request](const ProjectError& error) { request.reject(error); });
  });
}

}  // namespace atelier
