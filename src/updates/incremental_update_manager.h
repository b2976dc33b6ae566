#pragma once

#include "bridge/errors.h"
#include "core/user_defaults.h"
#include "core/work_pool.h"
#include "storage/bundle_storages.h"
#include "updates/ovl_filemap.h"
#include "updates/update_downloader.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace atelier {

// Keeps the offline web application current in two phases the page drives:
// the file list (download the server's map, compare, report the bytes
// missing) and the missing files (post the list, import the ZIP answer into
// update.db). Every file it writes in the update folder is written
// atomically. One instance per process, built by the application delegate.
//
// Threads: the phases may be started from any thread (the update web
// object's queue); the file-list processing runs on the pool and completes
// there; the import runs on its own serial queue, so the main thread never
// waits for it; every completion and progress of the missing-files phase
// arrives on the main queue.
class IncrementalUpdateManager : public std::enable_shared_from_this<IncrementalUpdateManager> {
 public:
  static constexpr const char* fileListName = "ovl-filemap.json";
  static constexpr const char* previousFileListName = "previous-ovl-filemap.json";
  static constexpr const char* filesToDeleteListName = "filesToDelete.plist";
  static constexpr const char* missingFilesListName = "missingFilesList.json";
  static constexpr const char* requestDataName = "requestData.json";
  static constexpr const char* cleanedUpOldUpdateStorage = "kTzrCleanedUpOldUpdateStorage";
  static constexpr const char* kVersionNumberKey = "TzVersionNumber";
  static constexpr const char* kLatestTimeStampKey = "kTzrLatestTimeStampKey";
  static constexpr const char* kInstalledTimeStampKey = "li";

  struct Configuration {
    std::filesystem::path baseURL;   // the update folder, made if missing
    std::string applicationVersion;  // the running short version
    std::filesystem::path temporaryDirectory;  // where archives are downloaded
    double installDelaySeconds = 3.0;  // between the import and the answer
  };
  using FileListCompletion = std::function<void(int64_t timestamp, int64_t size, std::optional<GeneralError>)>;
  using Completion = std::function<void(std::optional<GeneralError>)>;
  using Progress = std::function<void(double fraction)>;

  // Drops updates made for another application version and publishes "li".
  // Stops the process when no installed map decodes.
  IncrementalUpdateManager(std::shared_ptr<UpdateDownloader> downloader, std::shared_ptr<UserDefaults> defaults,
                           std::shared_ptr<UpdatedBundleStorage> updated, std::shared_ptr<DatabaseStorage> shipped,
                           Configuration configuration);

  void updateFileList(const std::string& url, FileListCompletion completion);
  void updateMissingFiles(const std::string& url, Progress downloadProgress, Progress installProgress,
                          Completion completion);
  // Marks the running phase cancelled and stops its download, if any.
  void cancel();

  // The map in update.db, else the shipped one.
  OVLFilemap currentFilemap() const;
  const std::filesystem::path& baseURL() const { return configuration_.baseURL; }
  std::filesystem::path fileURL(const char* name) const { return configuration_.baseURL / name; }
  bool isRequesting() const { return isRequesting_; }
  bool isCancelled() const { return isCancelled_; }
  bool hasCurrentDownload() const;

 private:
  void clearForNewVersion();
  void publishTimestamp();
  std::expected<std::pair<int64_t, int64_t>, std::string> processFileList(const std::filesystem::path& downloaded);
  std::expected<std::optional<std::string>, std::string> prepareRequest();
  void startDownload(const std::string& url, std::string body, Progress downloadProgress, Progress installProgress,
                     Completion completion);
  void handleDownloadCompletion(std::optional<GeneralError> error, const std::filesystem::path& downloadURL,
                                Progress installProgress, Completion completion);
  void importArchive(const std::filesystem::path& downloadURL, std::vector<std::string> filesToDelete,
                     std::string filemapData, Progress installProgress, Completion completion);

  std::shared_ptr<UpdateDownloader> downloader_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<UpdatedBundleStorage> updated_;
  std::shared_ptr<DatabaseStorage> shipped_;
  Configuration configuration_;
  SerialQueue importQueue_;

  std::atomic<bool> isCancelled_ = false;
  std::atomic<bool> isRequesting_ = false;
  mutable std::mutex downloadMutex_;
  UpdateDownloader::Cancel currentDownload_;
};

}  // namespace atelier
