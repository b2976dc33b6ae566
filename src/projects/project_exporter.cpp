/*
 * Builds project archives in a staging folder of their own and zips them to the destination.
 * prepareStaging makes the folder named after the title, with META-INF and PROJECT, and writes the
 * format version. exportProject adds the two JSON documents and has ProjectPictures copy the
 * de-duplicated pictures, then posts finishExport to the WorkPool once the last copy has answered.
 * exportTalvoProject instead copies a project's JSON file and folder out of the projects folder
 * and finishes on the calling thread. finishExport zips the folder, removes the staging folder,
 * then hands the result to deliverProjectResult.
 */
#include "projects/project_exporter.h"

#include "core/atomic_file_writer.h"
#include "core/confined_open.h"
#include "core/logging.h"
#include "core/text_helpers.h"
#include "core/work_pool.h"
#include "projects/project_archive_format.h"
#include "projects/project_names.h"
#include "projects/project_zip_writer.h"

#include <atomic>
#include <set>
#include <tuple>

namespace atelier {
namespace fs = std::filesystem;
namespace {

// Labels handed to logError to name the operation a log entry comes from.
constexpr const char* kExport = "exportProject(withTitle:projectJSON:metaJSON:pictureIDs:completion:failure:)";
constexpr const char* kExportTalvo = "exportTalvoProject(withTitle:withId:completion:failure:)";
constexpr const char* kExportImages = "exportProjectImages(projectFileURL:pictureIDs:completion:failure:)";
constexpr const char* kZip = "zipDir(at:to:withMimetype:completion:failure:)";
constexpr const char* kCouldNotWriteImages = "Could not write all images";
// What the page is told of foreign text (a title, an id) at most.
constexpr size_t kShownForeignText = 256;

// Writes through writeFileAtomically and turns a failing error code into an I/O ProjectError whose
// message names the file by the relative text in shown.
std::expected<void, ProjectError> writeText(const fs::path& file, std::string_view text, const std::string& shown) {
  if (auto written = writeFileAtomically(file, text); !written) {
    return std::unexpected(projectIoError("Cannot write " + shown + ": " + written.error().message()));
  }
  return {};
}

// Logs the message under the operation's label, then hands the same error to
// deliverProjectFailure.
void exportFailed(const char* function, const ProjectFailure& failure, const ProjectError& error) {
  logError(kProjectLogSource, function, "Error during export: " + error.message);
  deliverProjectFailure(failure, error);
}

}  // namespace

ProjectExporter::ProjectExporter(std::shared_ptr<const ProjectPictures> pictures,
                                 std::optional<fs::path> projectsFolder, fs::path temporaryDirectory)
    : pictures_(std::move(pictures)),
      projectsFolder_(std::move(projectsFolder)),
      temporaryDirectory_(std::move(temporaryDirectory)) {}

std::expected<std::shared_ptr<ScopedDirectory>, ProjectError> ProjectExporter::prepareStaging(
    const std::string& title) const {
  // titleAsPathComponent refuses an empty title, "." and ".."; such a title fails here, quoted in
  // at most 256 characters.
  auto name = titleAsPathComponent(title);
  if (!name) {
    return std::unexpected(
        projectIoError("The title \"" + logText(title, kShownForeignText) + "\" cannot name a file"));
  }
  // Each export has a folder of its own, so two with one title never meet.
  auto staging = std::make_shared<ScopedDirectory>(temporaryDirectory_ / (uuidString() + "export"));
  // Callers rebuild this same path from the title, which works because titleAsPathComponent gives
  // the same name for the same title.
  const auto folder = staging->root() / *name;
  std::error_code error;
  // Both folders must exist before any document is written into them; the first that cannot be
  // made ends the export.
  for (const auto& made : {folder / "META-INF", folder / "PROJECT"}) {
    fs::create_directories(made, error);
    if (error) return std::unexpected(projectIoError("Cannot create the staging folder: " + error.message()));
  }
  // The format version goes in with the folders, and importArchive compares this file with
  // kProjectFormatVersion.
  if (auto written = writeText(folder / "META-INF" / "file-version", kProjectFormatVersion, "META-INF/file-version");
      !written) {
    return std::unexpected(written.error());
  }
  return staging;
}

void ProjectExporter::exportProject(const ProjectExport& project, const fs::path& destination, Completion completion,
                                    ProjectFailure failure) const {
  // fail captures failure by reference, so it is used only in the synchronous part; the lambdas
  // below copy failure instead.
  auto fail = [&failure](const ProjectError& error) { exportFailed(kExport, failure, error); };
  auto staging = prepareStaging(project.title);
  if (!staging) return fail(staging.error());
  // The dereference holds because prepareStaging already accepted this title.
  const auto folder = (*staging)->root() / *titleAsPathComponent(project.title);
  // Writes the two documents in turn and stops at the first that fails; the tuples hold pointers,
  // so the JSON strings are not copied.
  for (const auto& [file, text, shown] :
       {std::tuple{folder / "PROJECT" / "projectDescriptor.json", &project.projectJson,
                   "PROJECT/projectDescriptor.json"},
        std::tuple{folder / "META-INF" / "metadata.json", &project.metaJson, "META-INF/metadata.json"}}) {
    if (auto written = writeText(file, *text, shown); !written) return fail(written.error());
  }
  const auto images = folder / "PROJECT" / "IMAGES";
  std::error_code error;
  // PROJECT already exists from prepareStaging, so only the last level needs making.
  fs::create_directory(images, error);
  if (error) return fail(projectIoError("Cannot create PROJECT/IMAGES: " + error.message()));

  // Keeps the first occurrence of each identifier in its order; ids a, b, a ask for a and b only.
  std::vector<std::string> identifiers;
  std::set<std::string> seen;
  for (const auto& identifier : project.pictureIds) {
    if (seen.insert(identifier).second) identifiers.push_back(identifier);
  }
  // The staging ScopedDirectory's shared_ptr travels by copy through each lambda, so the folder
  // stays alive until finishExport removes it; exportProject returns here without waiting for the
  // copies.
  pictures_->pictures(identifiers, [work = *staging, folder, images, destination, completion,
                                    failure](std::vector<ExportPicture> pictures) {
    exportProjectImages(
        std::move(pictures), images,
        [work, folder, destination, completion, failure] {
          // Zipping is posted to the pool rather than run on the thread that answered the last
          // copy.
          WorkPool::post([work, folder, destination, completion, failure] {
            finishExport(work, folder, destination, kProjectMimeType, completion, failure);
          });
        },
        failure);
  });
}

void ProjectExporter::exportProjectImages(std::vector<ExportPicture> pictures, const fs::path& folder,
                                          std::function<void()> completion, ProjectFailure failure) {
  // Shared by every copy callback; pending counts the copies still out, plus one held by the
  // launching loop, so completion cannot run before every copy has been started.
  struct Copies {
    std::atomic<size_t> pending{1};  // one for the launching loop
    std::atomic<bool> succeeded{true};
    std::function<void()> completion;
    ProjectFailure failure;
    void finishOne() {
      // fetch_sub returns the value before the decrement, so only the call that takes pending from
      // 1 to 0 goes on. With two copies pending reaches 3, and the two answers and the loop's own
      // call bring it to 0 in any order.
      if (pending.fetch_sub(1) != 1) return;
      if (succeeded) return completion();
      logError(kProjectLogSource, kExportImages, kCouldNotWriteImages);
      // This failure is called directly on the answering thread, not through
      // deliverProjectFailure.
      failure(projectIoError(kCouldNotWriteImages));
    }
  };
  auto copies = std::make_shared<Copies>();
  copies->completion = std::move(completion);
  copies->failure = std::move(failure);
  for (auto& picture : pictures) {
    auto name = pictureFileName(picture.identifier);
    // A picture whose escaped name is not a single file name, or that has no copy function, is
    // skipped and marks the export as failed; the other copies still run.
    if (!isSingleFileName(name) || !picture.copyTo) {
      logError(kProjectLogSource, kExportImages,
               "Picture without a usable file name: " + logText(picture.identifier, 1024));
      copies->succeeded = false;
      continue;
    }
    // Counted before copyTo starts, since the copy may answer before copyTo returns.
    ++copies->pending;
    picture.copyTo(folder / name, [copies](bool copied) {
      if (!copied) copies->succeeded = false;
      copies->finishOne();
    });
  }
  // Releases the loop's count; with no usable pictures this call alone finishes, running
  // completion or failure before the function returns.
  copies->finishOne();
}

void ProjectExporter::exportTalvoProject(const std::string& title, const std::string& projectId,
                                         const fs::path& destination, Completion completion,
                                         ProjectFailure failure) const {
  auto fail = [&failure](const ProjectError& error) { exportFailed(kExportTalvo, failure, error); };
  // The id is checked before it builds any path in the projects folder.
  if (!isPlainProjectId(projectId)) {
    return fail(projectIoError("The project id \"" + logText(projectId, kShownForeignText) + "\" is not a plain name"));
  }
  auto staging = prepareStaging(title);
  if (!staging) return fail(staging.error());
  const auto folder = (*staging)->root() / *titleAsPathComponent(title);
  // The id is stored so that importTalvoFolder can find the project's JSON file and folder in the
  // archive.
  if (auto written = writeText(folder / "META-INF" / "project-id", projectId, "META-INF/project-id"); !written) {
    return fail(written.error());
  }
  // Without a projects folder there is nothing to copy from, and the error text is the general
  // file-not-found description.
  if (!projectsFolder_) return fail(projectIoError(std::string(describe(GeneralError::fileNotFound))));
  const auto& projects = *projectsFolder_;
  std::error_code error;
  // The staging folder is fresh, so the target does not exist yet and copy_file's default of
  // refusing an existing file does not get in the way.
  fs::copy_file(projects / (projectId + ".json"), folder / "PROJECT" / (projectId + ".json"), error);
  if (error) return fail(projectIoError("Cannot copy the project file: " + error.message()));
  // Links are copied as links (and then left out of the archive), never followed.
  fs::copy(projects / projectId, folder / "PROJECT" / projectId,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return fail(projectIoError("Cannot copy the project folder: " + error.message()));
  // Zips on the calling thread, since nothing in this export waits on other threads.
  finishExport(*staging, folder, destination, kTalvoProjectMimeType, completion, failure);
}

// A failure while closing the archive reaches the page only as "Failed to close archive", and its
// description goes to the log; any other failure shows its description to the page as well.
std::expected<fs::path, ProjectError> ProjectExporter::zipFolder(const fs::path& folder, const fs::path& destination,
                                                                 std::string_view mimeType) {
  auto zipped = zipDirectory(folder, destination, mimeType);
  if (zipped) return destination;
  if (zipped.error().kind == ZipWriteError::Kind::closing) {
    logError(kProjectLogSource, kZip, "Failed to close archive: " + zipped.error().description);
    return std::unexpected(projectIoError("Failed to close archive"));
  }
  logError(kProjectLogSource, kZip, "Error when zipping project: " + zipped.error().description);
  return std::unexpected(projectIoError(zipped.error().description));
}

void ProjectExporter::zipDir(const fs::path& folder, const fs::path& destination, std::string_view mimeType,
                             Completion completion, ProjectFailure failure) {
  // The same zipping without a staging folder, so the caller's folder is left in place.
  deliverProjectResult(zipFolder(folder, destination, mimeType), completion, failure);
}

void ProjectExporter::finishExport(const std::shared_ptr<ScopedDirectory>& staging, const fs::path& folder,
                                   const fs::path& destination, std::string_view mimeType, const Completion& completion,
                                   const ProjectFailure& failure) {
  // Zips first and removes second, so the staging folder is gone before the answer goes out,
  // whether the zip succeeded or not.
  auto zipped = zipFolder(folder, destination, mimeType);
  staging->remove();
  deliverProjectResult(std::move(zipped), completion, failure);
}

}  // namespace atelier
