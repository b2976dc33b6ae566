#include "storage/bundle_storages.h"

#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/resources.h"
#include "core/text_helpers.h"


namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBundleSource = "FileStorage/ApplicationBundleStorage";
constexpr const char* kUpdateSource = "FileStorage/UpdatedBundleStorage";

std::unique_ptr<SqliteDatabase> openOrStop(const fs::path& file, SqliteDatabase::Options options) {
  auto database = SqliteDatabase::open(file, options);
  if (!database) fatalError("Cannot open the database " + file.string() + ": " + database.error());
  return std::move(*database);
}

}  // namespace

ApplicationBundleStorage& ApplicationBundleStorage::shared() {
  static auto* instance = [] {
    auto file = Resources::urlForResource("bundle", "db", "sync/bundleStorage");
    if (!file) fatalError("The shipped database sync/bundleStorage/bundle.db is missing");
    return new ApplicationBundleStorage(*file);
  }();
  return *instance;
}

ApplicationBundleStorage::ApplicationBundleStorage(const fs::path& databaseFile)
    : DatabaseStorage(databaseFile, true, openOrStop(databaseFile, {.readOnly = true, .immutable = true})) {}

StorageResult<> ApplicationBundleStorage::createFile(const std::string&, const std::string&, bool) {
  logError(kBundleSource, "createFile(with:at:isProtected:)", "Cannot create file in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

StorageResult<> ApplicationBundleStorage::createFileFrom(const fs::path&, const std::string&, bool) {
  logError(kBundleSource, "createFile(from:at:isProtected:)", "Cannot create file in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

StorageResult<> ApplicationBundleStorage::createDirectory(const std::string&, bool) {
  logError(kBundleSource, "createDirectory(at:isProtected:)", "Cannot create directories in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

StorageResult<> ApplicationBundleStorage::removeItem(const std::string&) {
  logError(kBundleSource, "removeItem(at:)", "Cannot remove files in application bundle");
  return std::unexpected(FileStorageError::defaultError);
}

fs::path UpdatedBundleStorage::defaultDirectory() {
  if (TestingMode::isOn()) {
    auto directory = AppPaths::temporaryDirectory() / uuidString();
    fs::create_directories(directory);
    return directory;
  }
  auto directory = urlForDirectoryInApplicationSupport(std::string("Update Storage"), false);
  if (!directory) fatalError("The update storage directory cannot be created");
  return *directory;
}

UpdatedBundleStorage& UpdatedBundleStorage::shared() {
  static auto* instance = new UpdatedBundleStorage(defaultDirectory());
  return *instance;
}

UpdatedBundleStorage::UpdatedBundleStorage(const fs::path& directory)
    : DatabaseStorage(directory / "update.db", true, openOrStop(directory / "update.db", {.writeAheadLog = true})) {
  prepareDatabase();
  // Pages read through their own connection while an import writes.
  if (auto reader = SqliteDatabase::open(directory / "update.db", {.readOnly = true})) {
    setReadingConnection(std::move(*reader));
  } else {
    logWarning(kUpdateSource, "init(directory:)", "Reading through the writing connection: " + reader.error());
  }
}

void UpdatedBundleStorage::prepareDatabase() {
  bool migrated = false;
  bool scriptUnreadable = false;
  auto done = queue().inTransaction([&](SqliteDatabase::Connection& db) {
    bool hasRow = false;
    if (!db.query("PRAGMA auto_vacuum", {}, [&](const SqlRow&) { hasRow = true; }) ||
        (!hasRow && !db.execute("PRAGMA auto_vacuum = FULL;"))) {
      return false;
    }
    bool hasMetadata = false;
    db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'metadata'", {},
             [&](const SqlRow&) { hasMetadata = true; });
    if (hasMetadata) return true;
    auto script = Resources::urlForResource("version1", "sql");
    if (!script) fatalError("The schema script version1.sql is missing");
    auto text = readFileContents(*script);
    scriptUnreadable = !text;
    migrated = text && db.executeBatch(*text) && db.execute("INSERT INTO metadata VALUES (?)", {int64_t{1}});
    return migrated;
  });
  if (!done) {
    logWarning(kUpdateSource, "prepareDatabase()",
               "f:prepareDatabase \u2013 Error: " + (scriptUnreadable ? "version1.sql is unreadable" : done.error()));
  } else if (migrated) {
    logInfo(kUpdateSource, "prepareDatabase()", "f:prepareDatabase \u2013 Migration complete");
  }
}

void UpdatedBundleStorage::deleteFiles(const std::string& fileToDelete) {
  std::string_view path = fileToDelete;
  if (path.starts_with('/')) path.remove_prefix(1);
  auto deleted = queue().inTransaction(
      [&](SqliteDatabase::Connection& db) { return db.execute("DELETE FROM tbl_file WHERE path = ?", {std::string(path)}); });
  if (!deleted) logWarning(kUpdateSource, "deleteFiles(filesToDelete:)", "f:deleteFiles \u2013 Error: " + deleted.error());
}

void UpdatedBundleStorage::updateFilemap(const std::string& fileListName, const std::string& filemapData) {
  if (auto stored = DatabaseStorage::createFile(filemapData, fileListName, true); !stored) {
    logError(kUpdateSource, "updateFilemap(fileListName:filemapData:)",
             "Error creating filemap: " + stored.error().description());
  }
}

void UpdatedBundleStorage::createDirectories(const std::set<std::string>& checkedDirs) {
  clearDirectoryTable();
  logInfo(kUpdateSource, "createDirectories(checkedDirs:)", "Dircount: " + std::to_string(checkedDirs.size()));
  for (const auto& directory : checkedDirs) DatabaseStorage::createDirectory(directory, true);
}

void UpdatedBundleStorage::createDB(const fs::path& archive, const ZipExtractor::Progress& installProgress,
                                    const std::string& fileListName, const std::vector<std::string>& filesToDelete,
                                    const std::string& filemapData, const Completion& completion,
                                    const ZipExtractor& extractor) {
  auto unpacked = AppPaths::temporaryDirectory() / uuidString();
  auto error = importArchive(archive, unpacked, installProgress, fileListName, filesToDelete, filemapData, extractor);
  // The unpacked copy is of no use afterwards, whether the import went through or not.
  std::error_code ec;
  fs::remove_all(unpacked, ec);
  completion(error);
}

std::optional<FileStorageError> UpdatedBundleStorage::importArchive(
    const fs::path& archive, const fs::path& unpacked, const ZipExtractor::Progress& installProgress,
    const std::string& fileListName, const std::vector<std::string>& filesToDelete, const std::string& filemapData,
    const ZipExtractor& extractor) {
  constexpr const char* kFunction = "readFile(filename:source:)";
  // A file no row can hold fails the import before anything is unpacked or changed.
  auto tooBig = ZipExtractor::entryBeyond(
      archive, [this](std::string_view name) { return maxDataSize(normalizedPath(std::string(name)).value_or("")); });
  if (tooBig) {
    logError(kUpdateSource, kFunction, "Error reading zip entry into db: " + *tooBig);
    return FileStorageError::fileIO;
  }
  if (auto result = extractor.unzipFile(archive, unpacked, installProgress); !result) {
    logError(kUpdateSource, "createDB(from:)", "Unzip error: " + result.error());
    return FileStorageError::fileIO;
  }
  for (const auto& path : filesToDelete) deleteFiles(path);

  std::error_code ec;
  fs::recursive_directory_iterator entries(unpacked, ec);
  if (ec) {
    logError(kUpdateSource, "createDB(from:)", "Path is not a valid directory");
    return FileStorageError::fileIO;
  }
  // Each file is still its own transaction; the log is copied back into the
  // database once at the end instead of every thousand pages, each copy
  // costing an fsync.
  queue().inDatabase([](SqliteDatabase::Connection& db) { return db.executeBatch("PRAGMA wal_autocheckpoint=0;"); });
  auto checkpoint = [this] {
    queue().inDatabase([](SqliteDatabase::Connection& db) {
      return db.executeBatch("PRAGMA wal_checkpoint(PASSIVE); PRAGMA wal_autocheckpoint=1000;");
    });
  };
  FileDeflater deflater(5);
  std::set<std::string> checkedDirs;
  for (const auto& entry : entries) {
    std::error_code statusError;
    if (!entry.is_regular_file(statusError) || statusError) continue;
    if (entry.path().filename().string().starts_with('.')) continue;  // hidden
    auto relative = entry.path().lexically_relative(unpacked).generic_string();
    if (relative.empty()) continue;
    if (auto stored = storeFile(entry.path(), relative, deflater); !stored) {
      // The map of the new version is not installed: the files stored so far
      // are fetched again by the next update.
      logError(kUpdateSource, kFunction, "Error reading zip entry into db: " + stored.error().description());
      checkpoint();
      return FileStorageError::fileIO;
    }
    if (relative.find('/') != std::string::npos) checkedDirs.insert(parentPath(relative));
  }
  createDirectories(checkedDirs);
  // Last: the stored map says which version is installed, and only a whole import installs one.
  updateFilemap(fileListName, filemapData);
  checkpoint();
  return std::nullopt;
}

}  // namespace atelier
