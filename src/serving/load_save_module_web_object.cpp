/*
 * Answers the "container.projects" host by mapping the URL's decoded path onto a file under the
 * projects folder. handleRequest checks the path, its query parameters and the method in that
 * order. It then picks a single operation by method: HEAD tests whether the item exists, GET reads
 * a file or lists a folder, POST saves or renames, and DELETE removes. Each operation returns an
 * Answer, a status and a body, and handleRequest turns it into one octet-stream response. Every
 * path, including a rename target, goes through inside(), which rejects parent references and
 * anything that resolves outside the folder.
 */
#include "serving/load_save_module_web_object.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/atomic_file_writer.h"
#include "core/confined_open.h"
#include "core/file_io.h"
#include "core/json_writer.h"
#include "core/logging.h"
#include "core/resources.h"
#include "http/http_response.h"
#include "http/url.h"
#include "storage/file_system_storage.h"

#include <unistd.h>

#include <set>
#include <nlohmann/json.hpp>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "Webview Communication/Web Objects/LoadSaveModuleWebObject";
constexpr const char* kNoFolder = "No write access to folder";

// symlink_status does not follow links, so a dangling link still counts as an existing item. An
// error reading the status counts as absent.
bool itemExists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(file, ec));
}

}  // namespace

LoadSaveModuleWebObject::LoadSaveModuleWebObject(std::optional<fs::path> projectsFolder)
    : projectsFolder_(std::move(projectsFolder)) {}

std::optional<fs::path> LoadSaveModuleWebObject::inside(const std::string& relative) const {
  if (!projectsFolder_ || hasParentReference(relative)) return std::nullopt;
  // relative_path() drops the root, so "/a/b.json" joins as folder/a/b.json rather than replacing
  // the folder.
  auto file = *projectsFolder_ / fs::path(relative).relative_path();
  // Symbolic links are followed as far as the path exists; the result must stay inside.
  std::error_code ec;
  auto resolved = fs::weakly_canonical(file, ec);
  auto root = fs::weakly_canonical(*projectsFolder_, ec);
  if (ec || !isInside(resolved, root)) return std::nullopt;
  // The unresolved path is returned. Resolving was only done to test where the path lands.
  return file;
}

void LoadSaveModuleWebObject::handleRequest(const std::string& targetURL, const std::string& method,
                                            const std::optional<std::string>& body,
                                            const std::shared_ptr<ResponseHandler>& responseHandler) {
  auto answer = [&](Answer result) {
    auto response = HttpResponse::data(std::move(result.body), "application/octet-stream");
    response.setStatusCode(result.status);
    responseHandler->complete(std::move(response));
  };
  auto url = URL::parse(targetURL);
  auto path = url ? url->decodedPath() : std::nullopt;
  if (!path) return answer({400, "Bad Request"});
  // Returns nothing when a parameter name repeats, so "?ext=a&ext=b" is answered 400.
  auto parameters = queryParameters(url->query.value_or(""));
  if (!parameters) {
    logError(kSource, "handleRequest", "A query names a parameter twice: " + targetURL);
    return answer({400, "Bad Request"});
  }

  static const std::set<std::string> kMethods = {"HEAD", "GET", "POST", "DELETE"};
  // Any method outside the four listed gets a 404.
  if (!kMethods.contains(method)) return answer({404, "Not implemented"});
  if (!projectsFolder_) {
    // Without a folder, reads report that the item is missing, while writes report a server
    // failure.
    return answer(method == "HEAD" || method == "GET" ? Answer{404, *path} : Answer{500, kNoFolder});
  }
  auto file = inside(*path);
  if (!file) {
    logError(kSource, "handleRequest", "Refused a path outside the projects folder: " + *path);
    return answer({403, *path});
  }

  if (method == "HEAD") return answer(head(*file, *path));
  if (method == "GET") {
    // A trailing slash on the target asks for a listing. The same path without the slash reads it
    // as a file.
    bool listing = targetURL.ends_with('/');
    return answer(listing ? listDirectory(*file, *path, *parameters) : read(*file, *path));
  }
  if (method == "POST") {
    // A "rename" parameter turns the POST into a move, and the body is then ignored.
    return answer(parameters->contains("rename") ? moveFile(*file, *path, *parameters)
                                                 : saveFile(*file, *path, *parameters, body));
  }
  // Its items are what is under the folder; the folder itself holds every project.
  if (namesRootFolder(*path)) {
    logError(kSource, "handleRequest", "Refused to delete the projects folder itself: " + *path);
    return answer({403, *path});
  }
  answer(deleteFile(*file, *path));
}

LoadSaveModuleWebObject::Answer LoadSaveModuleWebObject::head(const fs::path& file, const std::string& path) const {
  return itemExists(file) ? Answer{200, ""} : Answer{404, path};
}

LoadSaveModuleWebObject::Answer LoadSaveModuleWebObject::read(const fs::path& file, const std::string& path) const {
  std::error_code ec;
  // A folder or other non-regular item is treated as missing, just like a file that cannot be
  // read.
  if (!fs::is_regular_file(file, ec)) return {404, path};
  auto data = readFileContents(file);
  if (!data) return {404, path};
  return {200, std::move(*data)};
}

LoadSaveModuleWebObject::Answer LoadSaveModuleWebObject::listDirectory(const fs::path& folder, const std::string& path,
                                                                       const Parameters& params) const {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {404, path};
  nlohmann::json files = nlohmann::json::array();
  fs::directory_iterator entries(folder, ec);
  if (ec) {
    logError(kSource, "listDirectory(at:with:completion:)", "LSM Error listing contents: " + ec.message());
    return {500, ec.message()};
  }
  auto ext = params.find("ext");
  for (const auto& entry : entries) {
    auto name = entry.path().filename().string();
    std::error_code typeError;
    // Names starting with a dot, non-regular entries and entries whose type cannot be read are
    // left out.
    if (name.starts_with('.') || !entry.is_regular_file(typeError) || typeError) continue;
    // For example, "ext=json" keeps "scene.json" and drops "scene.json.bak". The comparison is
    // case-sensitive, so "scene.JSON" is dropped too.
    if (ext != params.end() && entry.path().extension().string() != "." + ext->second) continue;
    files.push_back(name);
  }
  // Names on disk need not be UTF-8: the writer puts U+FFFD in their place.
  auto text = writeJSON(nlohmann::json{{"files", files}});
  if (!text) {
    logError(kSource, "listDirectory(at:with:completion:)", "LSM Error listing contents: " + text.error());
    return {500, text.error()};
  }
  return {200, std::move(*text)};
}

LoadSaveModuleWebObject::Answer LoadSaveModuleWebObject::saveFile(const fs::path& file, const std::string& path,
                                                                  const Parameters& params,
                                                                  const std::optional<std::string>& body) const {
  // An absent body is refused. An empty one is saved as an empty file.
  if (!body) return {500, "Body empty"};
  auto overwrite = params.find("overwrite");
  // Only the exact value "true" permits replacing. "1" or "TRUE" leaves an existing file
  // protected, and the answer is 422.
  bool mayReplace = overwrite != params.end() && overwrite->second == "true";
  std::error_code ec;
  // Missing parent folders are created first, so saving "a/b/c.json" into an empty folder
  // succeeds.
  fs::create_directories(file.parent_path(), ec);
  if (!ec && itemExists(file)) {
    if (!mayReplace) return {422, path};
    // A file the user made read-only stays protected, although the rename could replace it.
    if (::access(file.c_str(), W_OK) != 0) ec = std::make_error_code(std::errc::permission_denied);
  }
  // Written beside the file and renamed over it: a full disk or a killed
  // process leaves the previous project whole.
  if (!ec) {
    auto written = writeFileAtomically(file, *body, {.replaceExisting = mayReplace});
    if (!written) ec = written.error();
  }
  // The write was told not to replace the file, and it found one created after the existence check
  // above.
  if (ec == std::errc::file_exists) return {422, path};  // appeared meanwhile
  if (ec) {
    logError(kSource, "saveFile(at:withParams:body:completion:)", "LSM Error saving file: " + ec.message());
    // These three errors all mean writing is not allowed here, and they are answered 405 rather
    // than 500.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system) {
      return {405, path};
    }
    return {500, ec.message()};
  }
  return {200, path};
}

LoadSaveModuleWebObject::Answer LoadSaveModuleWebObject::moveFile(const fs::path& file, const std::string& path,
                                                                  const Parameters& params) const {
  if (!itemExists(file)) return {404, path};
  // at() always finds the key, because handleRequest sends a POST here only when "rename" is
  // present.
  const auto& rename = params.at("rename");
  auto target = inside(rename);
  if (!target) {
    logError(kSource, "moveFile(at:withParams:completion:)", "Refused a path outside the projects folder: " + rename);
    return {403, path};
  }
  // Never over an existing file, and never into a folder that is not there.
  if (auto moved = renameWithoutReplacing(file, *target); !moved) {
    logError(kSource, "moveFile(at:withParams:completion:)", "LSM Error moving file: " + moved.error().message());
    // The answer carries the source path, whatever the target was.
    return {500, path};
  }
  return {200, path};
}

LoadSaveModuleWebObject::Answer LoadSaveModuleWebObject::deleteFile(const fs::path& file, const std::string& path) const {
  // A missing item needs no removal and still gets 200, so deleting twice succeeds. remove_all
  // deletes a folder together with everything in it.
  if (itemExists(file)) {
    std::error_code ec;
    fs::remove_all(file, ec);
    if (ec) return {500, ec.message()};
  }
  return {200, path};
}

}  // namespace atelier
