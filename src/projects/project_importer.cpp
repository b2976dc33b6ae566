/*
 * Unpacks a project archive into a fresh folder under the temporary directory and turns its
 * contents into an import response. importArchive checks the format version and the mimetype file,
 * then passes the folder on. importProjectFolder reads both documents and hands the picture files
 * to ProjectPictures::adoptPictures. importTalvoFolder instead copies the project's JSON file and
 * folder into the projects folder under a new lowercase UUID. Failures are returned as
 * ProjectError values and most are logged through importFailed; only a version mismatch carries a
 * code of its own.
 */
#include "projects/project_importer.h"

#include "core/atomic_file_writer.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/scoped_directory.h"
#include "core/text_helpers.h"
#include "projects/project_archive_format.h"
#include "projects/project_names.h"
#include "projects/project_outcome.h"

#include <glib.h>

#include <algorithm>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kImport = "importProject(withOwner:completion:failure:)";
constexpr const char* kImportImages = "importImages(imagesDir:owner:completion:)";
constexpr const char* kUnknownMimeType = "Unknown project archive type";
// What the page is told of foreign text (a version, a type) at most.
constexpr size_t kShownForeignText = 256;

// Logs under the import label and returns the same message as an I/O error, so the page and the
// log read one text.
std::unexpected<ProjectError> importFailed(std::string message) {
  logError(kProjectLogSource, kImport, "Error importing project: " + message);
  return std::unexpected(projectIoError(std::move(message)));
}

// The error names only the relative path, not the unpacking folder.
std::expected<std::string, std::string> readText(const fs::path& folder, const std::string& relative) {
  auto text = readFileContents(folder / relative);
  if (!text) return std::unexpected("The file \"" + relative + "\" couldn't be read");
  return std::move(*text);
}

// g_ascii_tolower changes ASCII letters only, whatever the locale.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return text;
}

}  // namespace

ProjectImporter::ProjectImporter(std::shared_ptr<const ProjectPictures> pictures,
                                 std::optional<fs::path> projectsFolder, fs::path temporaryDirectory,
                                 ZipExtractor extractor)
    : pictures_(std::move(pictures)),
      projectsFolder_(std::move(projectsFolder)),
      temporaryDirectory_(std::move(temporaryDirectory)),
      extractor_(std::move(extractor)) {}

std::expected<ProjectImportResponse, ProjectError> ProjectImporter::importArchive(const fs::path& archive,
                                                                                  const std::string& owner) const {
  // Each import unpacks into a uuid-named folder of its own, so two imports do not share one.
  ScopedDirectory unpacking(temporaryDirectory_ / (uuidString() + "import"));
  std::error_code error;
  fs::create_directories(unpacking.root(), error);
  if (error) return importFailed("Cannot create the unpacking folder: " + error.message());
  // The extractor's message goes only to the log; the page is told "Unzip error".
  if (auto unzipped = extractor_.unzipFile(archive, unpacking.root(), {}); !unzipped) {
    logError(kProjectLogSource, kImport, "Unzip error: " + unzipped.error());
    return std::unexpected(projectIoError("Unzip error"));
  }
  // The title is the archive's file name without its last extension; for example, a/Trip.zip gives
  // "Trip".
  const Unpacked unpacked{unpacking.root(), archive.stem().string()};

  auto version = readText(unpacked.folder, "META-INF/file-version");
  if (!version) return importFailed(version.error());
  // Whitespace around the version is ignored. A mismatch returns versionMismatch directly, without
  // importFailed, so it is not logged.
  if (auto text = trimmedWhitespace(*version); text != kProjectFormatVersion) {
    return std::unexpected(
        ProjectError{"Version mismatch: " + logText(text, kShownForeignText), GeneralError::versionMismatch});
  }
  auto mimeType = readText(unpacked.folder, "mimetype");
  if (!mimeType) return importFailed(mimeType.error());
  // Any type that matches neither constant fails as unknown.
  if (auto type = trimmedWhitespace(*mimeType); type == kTalvoProjectMimeType) {
    return importTalvoFolder(unpacked);
  } else if (type == kProjectMimeType) {
    return importProjectFolder(unpacked, owner);
  }
  return importFailed(kUnknownMimeType);
}

std::expected<ProjectImportResponse, ProjectError> ProjectImporter::importProjectFolder(
    const Unpacked& unpacked, const std::string& owner) const {
  ProjectImportResponse response{.title = unpacked.title};
  auto projectJson = readText(unpacked.folder, "PROJECT/projectDescriptor.json");
  if (!projectJson) return importFailed(projectJson.error());
  auto metaJson = readText(unpacked.folder, "META-INF/metadata.json");
  if (!metaJson) return importFailed(metaJson.error());
  response.projectJson = std::move(*projectJson);
  response.metaJson = std::move(*metaJson);

  // Everything is listed before the first picture is taken over, so a
  // failing archive leaves the retained pictures as they were.
  std::vector<fs::path> files;
  std::error_code error;
  // With an error_code, listing stops at the first error instead of throwing, and the error is
  // checked after the loop; a missing IMAGES folder fails the same way.
  for (fs::directory_iterator it(unpacked.folder / "PROJECT" / "IMAGES", error), end; !error && it != end;
       it.increment(error)) {
    auto name = it->path().filename().string();
    // Hidden names and anything that is not a regular file are skipped; the error-code form of
    // is_regular_file can also set error, which ends the loop.
    if (name.starts_with('.') || !it->is_regular_file(error)) continue;
    files.push_back(it->path());
  }
  if (error) return importFailed("The folder \"PROJECT/IMAGES\" couldn't be listed: " + error.message());
  // Failures of single pictures do not fail the import: importImages logs them and leaves them out
  // of the response.
  importImages(files, owner, response);
  return response;
}

void ProjectImporter::importImages(const std::vector<fs::path>& files, const std::string& owner,
                                   ProjectImportResponse& response) const {
  // The unpacked pictures are ours: moved into the store, not copied.
  auto answers = pictures_->adoptPictures(files, owner);
  // Answers are matched to files by index; if adoptPictures returns fewer answers than files, the
  // extra files get no entry.
  for (size_t i = 0; i < files.size() && i < answers.size(); ++i) {
    // Turns the file name back into the exported identifier by restoring "%2F" to "/", the reverse
    // of pictureFileName.
    auto oldIdentifier = pictureIdentifier(files[i].filename().string());
    auto& imported = answers[i];
    if (!imported) {
      logError(
          kProjectLogSource, kImportImages,
          "Error importing image " + logText(oldIdentifier, 1024) + ": " + std::string(describe(imported.error())));
      continue;
    }
    // The map is keyed by the exported identifier; if two files map to the same identifier, the
    // later one's value wins.
    response.pictureIdMap[oldIdentifier] = imported->identifier;
    response.pictureItems.push_back(std::move(imported->item));
  }
}

std::expected<ProjectImportResponse, ProjectError> ProjectImporter::importTalvoFolder(const Unpacked& unpacked) const {
  if (!projectsFolder_) return importFailed(std::string(describe(GeneralError::fileNotFound)));
  const auto& projects = *projectsFolder_;
  auto idText = readText(unpacked.folder, "META-INF/project-id");
  if (!idText) return importFailed(idText.error());
  // Surrounding whitespace is trimmed before the id builds any path.
  const std::string oldId(trimmedWhitespace(*idText));
  if (!isPlainProjectId(oldId)) {
    return importFailed("The project id \"" + logText(oldId, kShownForeignText) + "\" is not a plain name");
  }
  auto json = readText(unpacked.folder, "PROJECT/" + oldId + ".json");
  if (!json) return importFailed(json.error());
  const auto sourceFolder = unpacked.folder / "PROJECT" / oldId;
  std::error_code error;
  // symlink_status does not follow links, so a link in place of the folder counts as missing.
  if (!fs::is_directory(fs::symlink_status(sourceFolder, error))) {
    return importFailed("The folder \"PROJECT/" + oldId + "\" is missing");
  }
  const std::string newId = lowercase(uuidString());
  std::string renamed;
  // Appends the span before each match and then newId, building the renamed text in one pass. For
  // oldId "a1", the text {"id":"a1"} becomes {"id":"<newId>"}.
  for (size_t start = 0;;) {
    auto found = json->find(oldId, start);
    // When nothing more is found, npos as the count appends the rest of the text.
    renamed.append(*json, start, found == std::string::npos ? std::string::npos : found - start);
    if (found == std::string::npos) break;
    renamed += newId;
    start = found + oldId.size();
  }

  fs::create_directories(projects, error);
  if (error) return importFailed("Cannot create the projects folder: " + error.message());
  // The folder goes in under a hidden name and is renamed into place last,
  // so a failure leaves nothing behind in the projects folder.
  ScopedDirectory incoming(projects / (".import-" + newId));
  fs::copy(sourceFolder, incoming.root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return importFailed("Cannot copy the project folder: " + error.message());
  const auto projectFile = projects / (newId + ".json");
  // Because replaceExisting is false, a clash with an existing project file fails instead of
  // overwriting it.
  if (auto written = writeFileAtomically(projectFile, renamed, {.replaceExisting = false}); !written) {
    return importFailed("Cannot write the project file: " + written.error().message());
  }
  // If the folder cannot be moved into place, the JSON file written just before is removed again.
  if (auto moved = renameWithoutReplacing(incoming.root(), projects / newId); !moved) {
    fs::remove(projectFile, error);
    return importFailed("Cannot move the project folder into place: " + moved.error().message());
  }
  // A Talvo import returns no documents and no pictures; the page gets the title and the type
  // only.
  return ProjectImportResponse{.title = unpacked.title, .projectType = "talvo"};
}

}  // namespace atelier
