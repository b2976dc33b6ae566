#pragma once

#include "storage/database_storage.h"
#include "storage/zip_extractor.h"

#include <functional>
#include <set>

namespace atelier {

// The web application's database shipped with the application: read-only.
// Like every database storage, its calls may run on any thread.
class ApplicationBundleStorage : public DatabaseStorage {
 public:
  static ApplicationBundleStorage& shared();
  explicit ApplicationBundleStorage(const std::filesystem::path& databaseFile);

  StorageResult<> createFile(const std::string& data, const std::string& path, bool isProtected) override;
  StorageResult<> createFileFrom(const std::filesystem::path& source, const std::string& path,
                                 bool isProtected) override;
  StorageResult<> createDirectory(const std::string& path, bool isProtected) override;
  StorageResult<> removeItem(const std::string& path) override;
};

// The database that incremental updates fill, in "Update Storage". Like
// every database storage, its calls may run on any thread, each on the
// caller's.
class UpdatedBundleStorage : public DatabaseStorage {
 public:
  static UpdatedBundleStorage& shared();
  explicit UpdatedBundleStorage(const std::filesystem::path& directory);

  // The directory the shared instance uses: "Update Storage", or a fresh one in testing mode.
  static std::filesystem::path defaultDirectory();

  void prepareDatabase();
  using Completion = std::function<void(std::optional<FileStorageError>)>;
  // Deletes the listed paths, then stores every regular, visible file of the
  // archive straight from it (JSON compressed), in transactions of a few
  // hundred files (ArchiveImport), then the directories, and last the file
  // map. An archive with a file too big for a row is refused before
  // anything changes; a damaged entry or a file that cannot be stored ends
  // the import with fileIO, keeping what was committed, and the file map of
  // the new version is then not stored. The progress is the fraction of the
  // archive's entries read. Runs on the caller's thread.
  void createDB(const std::filesystem::path& archive, const ZipExtractor::Progress& installProgress,
                const std::string& fileListName, const std::vector<std::string>& filesToDelete,
                const std::string& filemapData, const Completion& completion,
                const ZipExtractor& extractor = ZipExtractor());
  void deleteFiles(const std::string& fileToDelete);
  void updateFilemap(const std::string& fileListName, const std::string& filemapData);
  void createDirectories(const std::set<std::string>& checkedDirs);

 private:
  std::optional<FileStorageError> importArchive(const std::filesystem::path& archive,
                                                const ZipExtractor::Progress& installProgress,
                                                const std::string& fileListName,
                                                const std::vector<std::string>& filesToDelete,
                                                const std::string& filemapData, const ZipExtractor& extractor);
};

}  // namespace atelier
