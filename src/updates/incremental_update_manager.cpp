/*
 * Keeps the app's updated bundle in step with a server in two phases. updateFileList() downloads a
 * new file map; processFileList() on the work pool moves the current map to the previous one,
 * stores the new one, and writes the missing-files and files-to-delete lists from their
 * difference. updateMissingFiles() then posts the missing list as the request body and downloads a
 * ZIP to the temporary folder. Unless cancelled, that ZIP goes with the deletion list and file map
 * to createDB() on the import queue. Timestamps go to the user defaults, and each change is
 * announced through the notification center.
 */
#include "updates/incremental_update_manager.h"

#include "core/app_info.h"
#include "core/atomic_file_writer.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/main_queue.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/text_helpers.h"
#include "updates/string_list_plist.h"

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "Incremental Updates/IncrementalUpdateManager";

std::string describeError(const std::error_code& error) { return error.message(); }

std::expected<void, std::string> writeAtomically(const fs::path& file, std::string_view bytes) {
  auto written = writeFileAtomically(file, bytes);
  if (!written) return std::unexpected("cannot write " + file.filename().string() + ": " + describeError(written.error()));
  return {};
}

std::expected<std::string, std::string> readFile(const fs::path& file) {
  auto data = readFileContents(file);
  if (!data) return std::unexpected("cannot read " + file.filename().string());
  return std::move(*data);
}

void postDidChange() { NotificationCenter::defaultCenter().post(notifications::kIncrementalUpdateManagerDidChange); }

// The install progress of thousands of entries reaches the page in steps of
// one percent at most; the page draws a bar, not a log.
IncrementalUpdateManager::Progress onMainQueueInSteps(IncrementalUpdateManager::Progress progress) {
  if (!progress) return {};
  // Shared by every call of the returned function so it remembers the last fraction passed on; -1
  // lets the first call through.
  auto last = std::make_shared<double>(-1);
  return [progress = std::move(progress), last](double fraction) {
    // After 0.305 was passed, 0.31 is dropped and 0.315 passes; fractions of 1 or more always
    // pass, so the bar ends full.
    if (fraction < 1 && fraction - *last < 0.01) return;
    *last = fraction;
    MainQueue::post([progress, fraction] { progress(fraction); });
  };
}

}  // namespace

IncrementalUpdateManager::IncrementalUpdateManager(std::shared_ptr<UpdateDownloader> downloader,
                                                   std::shared_ptr<UserDefaults> defaults,
                                                   std::shared_ptr<UpdatedBundleStorage> updated,
                                                   std::shared_ptr<DatabaseStorage> shipped,
                                                   Configuration configuration)
    : downloader_(std::move(downloader)),
      defaults_(std::move(defaults)),
      updated_(std::move(updated)),
      shipped_(std::move(shipped)),
      configuration_(std::move(configuration)),
      importQueue_(AppInfo::queueLabel(".incrementalUpdateImportQueue")) {
  std::error_code ec;
  fs::create_directories(configuration_.baseURL, ec);
  if (!fs::is_directory(configuration_.baseURL, ec)) fatalError("The update directory cannot be created");
  // A first start, or one under another application version, clears the updated file table before
  // publishTimestamp() reads the file map.
  if (defaults_->stringForKey(kVersionNumberKey) != configuration_.applicationVersion) clearForNewVersion();
  publishTimestamp();
}

void IncrementalUpdateManager::clearForNewVersion() {
  // Files made for another version of the application must not hide the ones it ships.
  updated_->clearFileTable();
  defaults_->setString(kVersionNumberKey, configuration_.applicationVersion);
}

OVLFilemap IncrementalUpdateManager::currentFilemap() const {
  // The updated storage is asked first and the shipped one second; a list that does not decode
  // counts as missing.
  for (const DatabaseStorage* storage : {static_cast<const DatabaseStorage*>(updated_.get()), static_cast<const DatabaseStorage*>(shipped_.get())}) {
    auto data = storage->contents(fileListName);
    if (!data) continue;
    if (auto map = OVLFilemap::decode(*data)) return std::move(*map);
  }
  // Without a decodable file list in either storage the process ends.
  fatalError("Bundle filelist missing");
}

void IncrementalUpdateManager::publishTimestamp() {
  auto ts = currentFilemap().ts;
  // A map without ts removes the key rather than storing zero.
  if (ts) {
    defaults_->setInteger(kInstalledTimeStampKey, *ts);
  } else {
    defaults_->removeObject(kInstalledTimeStampKey);
  }
  postDidChange();
}

bool IncrementalUpdateManager::hasCurrentDownload() const {
  std::lock_guard lock(downloadMutex_);
  return static_cast<bool>(currentDownload_);
}

void IncrementalUpdateManager::cancel() {
  // Set before the download is cancelled, so a completion that arrives anyway still finds it in
  // handleDownloadCompletion().
  isCancelled_ = true;
  UpdateDownloader::Cancel download;
  {
    std::lock_guard lock(downloadMutex_);
    // The closure is copied under the lock and called after the lock is released, so the
    // downloader's cancel never runs while downloadMutex_ is held.
    download = currentDownload_;
  }
  if (download) download();
}

// File-list phase.

void IncrementalUpdateManager::updateFileList(const std::string& url, FileListCompletion completion) {
  // Downloaded beside its final place, so putting it there is a rename on one file system.
  auto downloaded = configuration_.baseURL / (".download-" + uuidString());
  downloader_->downloadFile(
      url, downloaded, {}, std::nullopt, {},
      [self = shared_from_this(), downloaded, completion = std::move(completion)](std::optional<GeneralError> error) {
        if (error) {
          std::error_code ec;
          fs::remove(downloaded, ec);
          // A failed download answers with a zero timestamp and zero size along with the
          // downloader's error.
          return completion(0, 0, error);
        }
        // Decoding and writing several lists runs on the work pool; the downloaded file is removed
        // on both outcomes.
        WorkPool::post([self, downloaded, completion] {
          auto result = self->processFileList(downloaded);
          std::error_code ec;
          fs::remove(downloaded, ec);
          if (!result) {
            logError(kSource, "updateFileList(_:completion:)", "Error during filelist update: " + result.error());
            return completion(0, 0, GeneralError::io);
          }
          completion(result->first, result->second, std::nullopt);
        });
      });
}

std::expected<std::pair<int64_t, int64_t>, std::string> IncrementalUpdateManager::processFileList(
    const fs::path& downloaded) {
  auto data = readFile(downloaded);
  if (!data) return std::unexpected(data.error());
  auto next = OVLFilemap::decode(*data);
  if (!next) return std::unexpected("the downloaded file map does not decode");
  // The latest timestamp is stored and announced before the later writes, so it stays even if they
  // fail; a map without ts stores 0.
  defaults_->setInteger(kLatestTimeStampKey, next->ts.value_or(0));
  postDidChange();

  auto current = fileURL(fileListName), previous = fileURL(previousFileListName);
  std::error_code ec;
  // With no map file yet, the map from storage is encoded as the previous map; otherwise the file
  // itself becomes the previous map.
  if (!fs::exists(current, ec)) {
    if (auto written = writeAtomically(previous, currentFilemap().encode()); !written) return std::unexpected(written.error());
  } else {
    fs::rename(current, previous, ec);  // replaces the older previous map
    if (ec) return std::unexpected("cannot move " + std::string(fileListName) + ": " + describeError(ec));
  }
  // Byte for byte as downloaded; written anew so it is on disk before the name points at it.
  if (auto written = writeAtomically(current, *data); !written) return std::unexpected(written.error());

  // The difference gives the files to fetch, the files to delete and the download size returned
  // with the new timestamp.
  auto difference = OVLFilemap::compare(currentFilemap(), *next);
  if (auto written = writeAtomically(fileURL(missingFilesListName), difference.missing.encode()); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = writeAtomically(fileURL(filesToDeleteListName), encodeStringListPlist(difference.toDelete));
      !written) {
    return std::unexpected(written.error());
  }
  return std::pair{next->ts.value_or(0), difference.downloadSize};
}

// Missing-files phase.

void IncrementalUpdateManager::updateMissingFiles(const std::string& url, Progress downloadProgress,
                                                  Progress installProgress, Completion completion) {
  // The flag covers only preparing and starting the request: it is cleared once startDownload()
  // returns, not when the download ends.
  if (isRequesting_.exchange(true)) {
    return MainQueue::post([completion] { completion(GeneralError::defaultError); });
  }
  isCancelled_ = false;
  auto body = prepareRequest();
  // An error means the list could not be read, decoded or copied; an empty optional means nothing
  // is missing.
  if (!body || !*body) {
    isRequesting_ = false;
    std::optional<GeneralError> error;
    if (!body) {
      logError(kSource, "updateMissingFiles(url:downloadProgress:installProgress:completion:)",
               "Unknown error when updating missing files: " + body.error());
      error = GeneralError::io;
    }
    // Nothing missing: done without asking the server.
    return MainQueue::post([completion, error] { completion(error); });
  }
  startDownload(url, std::move(**body), std::move(downloadProgress), std::move(installProgress),
                std::move(completion));
  isRequesting_ = false;
}

std::expected<std::optional<std::string>, std::string> IncrementalUpdateManager::prepareRequest() {
  auto body = readFile(fileURL(missingFilesListName));
  if (!body) return std::unexpected(body.error());
  auto missing = OVLFilemap::decode(*body);
  if (!missing) return std::unexpected(std::string(missingFilesListName) + " does not decode");
  // A map with no files entry counts as having nothing missing.
  if (!missing->files || missing->files->empty()) return std::optional<std::string>();
  // The request body is also kept on disk under requestDataName before it is sent.
  if (auto written = writeAtomically(fileURL(requestDataName), *body); !written) return std::unexpected(written.error());
  return std::optional<std::string>(std::move(*body));
}

void IncrementalUpdateManager::startDownload(const std::string& url, std::string body, Progress downloadProgress,
                                             Progress installProgress, Completion completion) {
  UpdateDownloader::HeaderFields headers = {{"Content-Type", "application/json"},
                                            {"Content-Length", std::to_string(body.size())}};
  // Each download gets its own name in the temporary folder; every branch in
  // handleDownloadCompletion() and importArchive() removes it.
  auto destination = configuration_.temporaryDirectory / (uuidString() + ".zip");
  auto download = downloader_->downloadFile(
      url, destination, std::move(headers), std::move(body), std::move(downloadProgress),
      [self = shared_from_this(), destination, installProgress = std::move(installProgress),
       completion = std::move(completion)](std::optional<GeneralError> error) {
        self->handleDownloadCompletion(error, destination, installProgress, completion);
      });
  std::lock_guard lock(downloadMutex_);
  // Stored once downloadFile() returns; from then on cancel() reaches this download.
  currentDownload_ = std::move(download);
}

void IncrementalUpdateManager::handleDownloadCompletion(std::optional<GeneralError> error, const fs::path& downloadURL,
                                                        Progress installProgress, Completion completion) {
  constexpr const char* kFunction = "handleDownloadCompletion(error:downloadURL:installProgress:completion:)";
  std::error_code ec;
  if (error) {
    logError(kSource, kFunction, "Error during update request: " + std::string(describe(*error)));
    postDidChange();
    fs::remove(downloadURL, ec);
    return completion(error);
  }
  if (isCancelled_) {
    // Cancelled after the last byte came: the page asked to stop, so nothing is installed.
    logInfo(kSource, kFunction, "Update cancelled before the import");
    fs::remove(downloadURL, ec);
    return completion(GeneralError::httpCancelled);
  }
  auto plist = readFile(fileURL(filesToDeleteListName));
  // An unreadable or undecodable deletion list and an unreadable file map all end in
  // GeneralError::io, with the reason logged.
  auto filesToDelete = plist ? decodeStringListPlist(*plist) : std::nullopt;
  auto filemapData = readFile(fileURL(fileListName));
  if (!filesToDelete || !filemapData) {
    logError(kSource, kFunction,
             "Unknown error when updating missing files: " +
                 (!plist ? plist.error() : !filesToDelete ? std::string("the deletion list does not decode")
                                                          : filemapData.error()));
    fs::remove(downloadURL, ec);
    return completion(GeneralError::io);
  }
  importArchive(downloadURL, std::move(*filesToDelete), std::move(*filemapData), std::move(installProgress),
                std::move(completion));
}

void IncrementalUpdateManager::importArchive(const fs::path& downloadURL, std::vector<std::string> filesToDelete,
                                             std::string filemapData, Progress installProgress,
                                             Completion completion) {
  // Thousands of short transactions: off the main thread, so the window
  // stays responsive; pages read update.db through its reading connection.
  importQueue_.async([self = shared_from_this(), downloadURL, filesToDelete = std::move(filesToDelete),
                      filemapData = std::move(filemapData), progress = onMainQueueInSteps(std::move(installProgress)),
                      completion = std::move(completion)] {
    // The throttled wrapper posts progress to the main queue; a FileStorageError in the callback
    // marks a failed import.
    self->updated_->createDB(
        downloadURL, progress, fileListName, filesToDelete, filemapData,
        [self, downloadURL, completion](std::optional<FileStorageError> imported) {
          // A failed import is no success: the page hears 110 and may try again.
          std::optional<GeneralError> error;
          if (imported) error = GeneralError::io;
          // After installDelaySeconds on the main queue, the timestamp is republished from the
          // file map, the archive is removed and the completion runs, on success and failure
          // alike.
          MainQueue::postAfter(self->configuration_.installDelaySeconds, [self, downloadURL, completion, error] {
            self->publishTimestamp();
            std::error_code ec;
            fs::remove(downloadURL, ec);
            completion(error);
          });
        });
  });
}

}  // namespace atelier
