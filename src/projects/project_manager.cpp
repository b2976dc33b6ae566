#include "projects/project_manager.h"

#include "core/atomic_file_writer.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "core/text_helpers.h"
#include "core/work_pool.h"
#include "projects/project_archive_format.h"
#include "projects/project_names.h"
#include "projects/project_zip_writer.h"

#include <glib.h>
#include <limits.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "FileStorage/ProjectManager-osx";
constexpr const char* kExport = "exportProject(withTitle:projectJSON:metaJSON:pictureIDs:completion:failure:)";
constexpr const char* kExportTalvo = "exportTalvoProject(withTitle:withId:completion:failure:)";
constexpr const char* kExportImages = "exportProjectImages(projectFileURL:pictureIDs:completion:failure:)";
constexpr const char* kZip = "zipDir(at:to:withMimetype:completion:failure:)";
constexpr const char* kImport = "importProject(withOwner:completion:failure:)";
constexpr const char* kImportImages = "importImages(imagesDir:owner:completion:)";
constexpr const char* kCouldNotWriteImages = "Could not write all images";
constexpr const char* kUnknownMimeType = "Unknown project archive type";
// What the page is told of foreign text (a version, a type) at most.
constexpr size_t kShownForeignText = 256;

ProjectError ioError(std::string message) { return {std::move(message), GeneralError::io}; }

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

std::expected<void, std::string> writeText(const fs::path& file, std::string_view text, const std::string& shown) {
  if (auto written = writeFileAtomically(file, text); !written) {
    return std::unexpected("Cannot write " + shown + ": " + written.error().message());
  }
  return {};
}

std::expected<std::string, std::string> readText(const fs::path& folder, const std::string& relative) {
  auto text = readFileContents(folder / relative);
  if (!text) return std::unexpected("The file \"" + relative + "\" couldn't be read");
  return std::move(*text);
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return text;
}

// A name one file in a folder can have.
bool isUsableFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

template <class Task>
void onMainQueue(Task task) {
  MainQueue::post(std::move(task));
}

void deliverFailure(const ProjectManager::Failure& failure, ProjectError error) {
  onMainQueue([failure, error = std::move(error)] { failure(error); });
}

template <class T, class Completion>
void deliver(std::expected<T, ProjectError> result, const Completion& completion,
             const ProjectManager::Failure& failure) {
  if (!result) return deliverFailure(failure, std::move(result.error()));
  onMainQueue([completion, value = std::move(*result)] { completion(value); });
}

}  // namespace

// A folder of work in progress, removed with everything in it when the
// last holder lets go (or at once through remove()).
class ProjectManager::WorkFolder {
 public:
  explicit WorkFolder(fs::path root) : root_(std::move(root)) {}
  ~WorkFolder() { remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& root() const { return root_; }
  void remove() const {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
};

struct ProjectManager::Unpacked {
  fs::path folder;
  std::string title;
};

ProjectManager::ProjectManager(Services services) : services_(std::move(services)) {}

std::optional<fs::path> ProjectManager::saveURL(const std::string& title) {
  if (!services_.panels) return std::nullopt;
  return services_.panels->runSavePanel(Resources::localizedString("platform.alert.save"),
                                        {std::string(kProjectFileType)}, title);
}

std::expected<std::shared_ptr<ProjectManager::WorkFolder>, ProjectError> ProjectManager::prepareStaging(
    const std::string& title) const {
  auto name = titleAsPathComponent(title);
  if (!name) return std::unexpected(ioError("The title \"" + logText(title, kShownForeignText) + "\" cannot name a file"));
  // Each export has a folder of its own, so two with one title never meet.
  auto staging = std::make_shared<WorkFolder>(services_.temporaryDirectory / (uuidString() + "export"));
  const auto folder = staging->root() / *name;
  std::error_code error;
  for (const auto& made : {folder / "META-INF", folder / "PROJECT"}) {
    fs::create_directories(made, error);
    if (error) return std::unexpected(ioError("Cannot create the staging folder: " + error.message()));
  }
  if (auto written = writeText(folder / "META-INF" / "file-version", kProjectFormatVersion, "META-INF/file-version");
      !written) {
    return std::unexpected(ioError(written.error()));
  }
  return staging;
}

void ProjectManager::exportProject(const ProjectExport& project, const fs::path& destination,
                                   ExportCompletion completion, Failure failure) {
  auto fail = [&failure](const ProjectError& error) {
    logError(kSource, kExport, "Error during export: " + error.message);
    deliverFailure(failure, error);
  };
  auto staging = prepareStaging(project.title);
  if (!staging) return fail(staging.error());
  const auto folder = (*staging)->root() / *titleAsPathComponent(project.title);
  for (const auto& [file, text, shown] :
       {std::tuple{folder / "PROJECT" / "projectDescriptor.json", &project.projectJson, "PROJECT/projectDescriptor.json"},
        std::tuple{folder / "META-INF" / "metadata.json", &project.metaJson, "META-INF/metadata.json"}}) {
    if (auto written = writeText(file, *text, shown); !written) return fail(ioError(written.error()));
  }
  const auto images = folder / "PROJECT" / "IMAGES";
  std::error_code error;
  fs::create_directory(images, error);
  if (error) return fail(ioError("Cannot create PROJECT/IMAGES: " + error.message()));

  std::vector<std::string> identifiers;
  std::set<std::string> seen;
  for (const auto& identifier : project.pictureIds) {
    if (seen.insert(identifier).second) identifiers.push_back(identifier);
  }
  services_.pictures->pictures(identifiers, [work = *staging, folder, images, destination, completion,
                                             failure](std::vector<ExportPicture> pictures) {
    exportProjectImages(
        std::move(pictures), images,
        [work, folder, destination, completion, failure] {
          WorkPool::post([work, folder, destination, completion, failure] {
            finishExport(work, folder, destination, kProjectMimeType, completion, failure);
          });
        },
        failure);
  });
}

void ProjectManager::exportProjectImages(std::vector<ExportPicture> pictures, const fs::path& folder,
                                         std::function<void()> completion, Failure failure) {
  struct Copies {
    std::atomic<size_t> pending{1};  // one for the launching loop
    std::atomic<bool> succeeded{true};
    std::function<void()> completion;
    Failure failure;
    void finishOne() {
      if (pending.fetch_sub(1) != 1) return;
      if (succeeded) return completion();
      logError(kSource, kExportImages, kCouldNotWriteImages);
      failure(ioError(kCouldNotWriteImages));
    }
  };
  auto copies = std::make_shared<Copies>();
  copies->completion = std::move(completion);
  copies->failure = std::move(failure);
  for (auto& picture : pictures) {
    auto name = pictureFileName(picture.identifier);
    if (!isUsableFileName(name) || !picture.copyTo) {
      logError(kSource, kExportImages, "Picture without a usable file name: " + logText(picture.identifier, 1024));
      copies->succeeded = false;
      continue;
    }
    ++copies->pending;
    picture.copyTo(folder / name, [copies](bool copied) {
      if (!copied) copies->succeeded = false;
      copies->finishOne();
    });
  }
  copies->finishOne();
}

void ProjectManager::exportTalvoProject(const std::string& title, const std::string& projectId,
                                        const fs::path& destination, ExportCompletion completion, Failure failure) {
  auto fail = [&failure](const ProjectError& error) {
    logError(kSource, kExportTalvo, "Error during export: " + error.message);
    deliverFailure(failure, error);
  };
  if (!isPlainProjectId(projectId)) {
    return fail(ioError("The project id \"" + logText(projectId, kShownForeignText) + "\" is not a plain name"));
  }
  auto staging = prepareStaging(title);
  if (!staging) return fail(staging.error());
  const auto folder = (*staging)->root() / *titleAsPathComponent(title);
  if (auto written = writeText(folder / "META-INF" / "project-id", projectId, "META-INF/project-id"); !written) {
    return fail(ioError(written.error()));
  }
  if (!services_.projectsFolder) return fail(ioError(std::string(describe(GeneralError::fileNotFound))));
  const auto& projects = *services_.projectsFolder;
  std::error_code error;
  fs::copy_file(projects / (projectId + ".json"), folder / "PROJECT" / (projectId + ".json"), error);
  if (error) return fail(ioError("Cannot copy the project file: " + error.message()));
  // Links are copied as links (and then left out of the archive), never followed.
  fs::copy(projects / projectId, folder / "PROJECT" / projectId,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return fail(ioError("Cannot copy the project folder: " + error.message()));
  finishExport(*staging, folder, destination, kTalvoProjectMimeType, completion, failure);
}

std::expected<fs::path, ProjectError> ProjectManager::zipFolder(const fs::path& folder, const fs::path& destination,
                                                                std::string_view mimeType) {
  auto zipped = zipDirectory(folder, destination, mimeType);
  if (zipped) return destination;
  if (zipped.error().kind == ZipWriteError::Kind::closing) {
    logError(kSource, kZip, "Failed to close archive: " + zipped.error().description);
    return std::unexpected(ioError("Failed to close archive"));
  }
  logError(kSource, kZip, "Error when zipping project: " + zipped.error().description);
  return std::unexpected(ioError(zipped.error().description));
}

void ProjectManager::zipDir(const fs::path& folder, const fs::path& destination, std::string_view mimeType,
                            ExportCompletion completion, Failure failure) {
  deliver(zipFolder(folder, destination, mimeType), completion, failure);
}

void ProjectManager::finishExport(const std::shared_ptr<WorkFolder>& staging, const fs::path& folder,
                                  const fs::path& destination, std::string_view mimeType,
                                  const ExportCompletion& completion, const Failure& failure) {
  auto zipped = zipFolder(folder, destination, mimeType);
  staging->remove();
  deliver(std::move(zipped), completion, failure);
}

void ProjectManager::importProject(const std::string& owner, ImportCompletion completion, Failure failure) {
  auto archive = services_.panels ? services_.panels->runOpenPanel({std::string(kProjectFileType)}) : std::nullopt;
  if (!archive) return failure({"Cancelled", GeneralError::noError});
  WorkPool::post([self = shared_from_this(), archive = *archive, owner, completion = std::move(completion),
                  failure = std::move(failure)] { self->importArchive(archive, owner, completion, failure); });
}

void ProjectManager::importArchive(const fs::path& archive, const std::string& owner, ImportCompletion completion,
                                   Failure failure) {
  deliver(importFrom(archive, owner), completion, failure);
}

std::expected<ProjectImportResponse, ProjectError> ProjectManager::importFrom(const fs::path& archive,
                                                                              const std::string& owner) const {
  auto fail = [](std::string message) {
    logError(kSource, kImport, "Error importing project: " + message);
    return std::unexpected(ioError(std::move(message)));
  };
  WorkFolder unpacking(services_.temporaryDirectory / (uuidString() + "import"));
  std::error_code error;
  fs::create_directories(unpacking.root(), error);
  if (error) return fail("Cannot create the unpacking folder: " + error.message());
  if (auto unzipped = services_.extractor.unzipFile(archive, unpacking.root(), {}); !unzipped) {
    logError(kSource, kImport, "Unzip error: " + unzipped.error());
    return std::unexpected(ioError("Unzip error"));
  }
  const Unpacked unpacked{unpacking.root(), archive.stem().string()};

  auto version = readText(unpacked.folder, "META-INF/file-version");
  if (!version) return fail(version.error());
  if (auto text = trimmed(*version); text != kProjectFormatVersion) {
    return std::unexpected(
        ProjectError{"Version mismatch: " + logText(text, kShownForeignText), GeneralError::versionMismatch});
  }
  auto mimeType = readText(unpacked.folder, "mimetype");
  if (!mimeType) return fail(mimeType.error());
  if (auto type = trimmed(*mimeType); type == kTalvoProjectMimeType) {
    return importTalvoFolder(unpacked);
  } else if (type == kProjectMimeType) {
    return importProjectFolder(unpacked, owner);
  }
  return fail(kUnknownMimeType);
}

std::expected<ProjectImportResponse, ProjectError> ProjectManager::importProjectFolder(const Unpacked& unpacked,
                                                                                       const std::string& owner) const {
  auto fail = [](std::string message) {
    logError(kSource, kImport, "Error importing project: " + message);
    return std::unexpected(ioError(std::move(message)));
  };
  ProjectImportResponse response{.title = unpacked.title};
  auto projectJson = readText(unpacked.folder, "PROJECT/projectDescriptor.json");
  if (!projectJson) return fail(projectJson.error());
  auto metaJson = readText(unpacked.folder, "META-INF/metadata.json");
  if (!metaJson) return fail(metaJson.error());
  response.projectJson = std::move(*projectJson);
  response.metaJson = std::move(*metaJson);

  // Everything is listed before the first picture is taken over, so a
  // failing archive leaves the retained pictures as they were.
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(unpacked.folder / "PROJECT" / "IMAGES", error), end; !error && it != end;
       it.increment(error)) {
    auto name = it->path().filename().string();
    if (name.starts_with('.') || !it->is_regular_file(error)) continue;
    files.push_back(it->path());
  }
  if (error) return fail("The folder \"PROJECT/IMAGES\" couldn't be listed: " + error.message());
  importImages(files, owner, response);
  return response;
}

void ProjectManager::importImages(const std::vector<fs::path>& files, const std::string& owner,
                                  ProjectImportResponse& response) const {
  // The unpacked pictures are ours: moved into the store, not copied.
  auto answers = services_.pictures->adoptPictures(files, owner);
  for (size_t i = 0; i < files.size() && i < answers.size(); ++i) {
    auto oldIdentifier = pictureIdentifier(files[i].filename().string());
    auto& imported = answers[i];
    if (!imported) {
      logError(kSource, kImportImages,
               "Error importing image " + logText(oldIdentifier, 1024) + ": " + std::string(describe(imported.error())));
      continue;
    }
    response.pictureIdMap[oldIdentifier] = imported->identifier;
    response.pictureItems.push_back(std::move(imported->item));
  }
}

std::expected<ProjectImportResponse, ProjectError> ProjectManager::importTalvoFolder(const Unpacked& unpacked) const {
  auto fail = [](std::string message) {
    logError(kSource, kImport, "Error importing project: " + message);
    return std::unexpected(ioError(std::move(message)));
  };
  if (!services_.projectsFolder) return fail(std::string(describe(GeneralError::fileNotFound)));
  const auto& projects = *services_.projectsFolder;
  auto idText = readText(unpacked.folder, "META-INF/project-id");
  if (!idText) return fail(idText.error());
  const std::string oldId(trimmed(*idText));
  if (!isPlainProjectId(oldId)) {
    return fail("The project id \"" + logText(oldId, kShownForeignText) + "\" is not a plain name");
  }
  auto json = readText(unpacked.folder, "PROJECT/" + oldId + ".json");
  if (!json) return fail(json.error());
  const auto sourceFolder = unpacked.folder / "PROJECT" / oldId;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(sourceFolder, error))) {
    return fail("The folder \"PROJECT/" + oldId + "\" is missing");
  }
  const std::string newId = lowercase(uuidString());
  std::string renamed;
  for (size_t start = 0;;) {
    auto found = json->find(oldId, start);
    renamed.append(*json, start, found == std::string::npos ? std::string::npos : found - start);
    if (found == std::string::npos) break;
    renamed += newId;
    start = found + oldId.size();
  }

  fs::create_directories(projects, error);
  if (error) return fail("Cannot create the projects folder: " + error.message());
  // The folder goes in under a hidden name and is renamed into place last,
  // so a failure leaves nothing behind in the projects folder.
  WorkFolder incoming(projects / (".import-" + newId));
  fs::copy(sourceFolder, incoming.root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return fail("Cannot copy the project folder: " + error.message());
  const auto projectFile = projects / (newId + ".json");
  if (auto written = writeFileAtomically(projectFile, renamed, {.replaceExisting = false}); !written) {
    return fail("Cannot write the project file: " + written.error().message());
  }
  if (auto moved = renameWithoutReplacing(incoming.root(), projects / newId); !moved) {
    fs::remove(projectFile, error);
    return fail("Cannot move the project folder into place: " + moved.error().message());
  }
  return ProjectImportResponse{.title = unpacked.title, .projectType = "talvo"};
}

}  // namespace atelier
