#include "projects/project_web_object.h"

#include "core/work_pool.h"

#include <nlohmann/json.hpp>

namespace atelier {
namespace fs = std::filesystem;

ProjectWebObject::ProjectWebObject(std::shared_ptr<ProjectManager> manager)
    : WebObject("project"), manager_(std::move(manager)) {
  // Missing keys and wrong types throw: the call is answered with 12 before any panel opens.
  addFunction("writeProjectExport", [this](WebRequest request) {
    auto body = request.decodeParameters<nlohmann::json>();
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
    exportWithPanel(request, title,
                    [manager = manager_, title, projectId](const fs::path& destination, auto completion, auto failure) {
                      manager->exportTalvoProject(title, projectId, destination, std::move(completion),
                                                  std::move(failure));
                    });
  });
  addFunction("readProjectExport", [this](WebRequest request) {
    auto owner = request.decodeParameters<std::string>();
    manager_->importProject(
        owner, [request](const ProjectImportResponse& response) { request.fulfill(response); },
        [request](const ProjectError& error) { request.reject(error); });
  });
}

void ProjectWebObject::exportWithPanel(
    const WebRequest& request, const std::string& title,
    std::function<void(const fs::path&, ProjectManager::ExportCompletion, ProjectManager::Failure)> work) const {
  auto destination = manager_->saveURL(title);
  if (!destination) return request.reject(ProjectError{"Cancelled", GeneralError::noError});
  WorkPool::post([request, destination = *destination, work = std::move(work)] {
    work(
        destination,
        [request](std::optional<fs::path> written) {
          if (written) return request.fulfill(written->string());
          request.fulfill();
        },
        [request](const ProjectError& error) { request.reject(error); });
  });
}

}  // namespace atelier
