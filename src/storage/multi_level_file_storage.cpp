/*
 * Layers several FileStorageProtocol storages into one and asks them in vector order, so the first
 * level whose url() answers for a path decides where reads, existence checks and served content
 * come from. Writes go to the first level that matches the requested protection and can modify
 * files. Removal reaches every modifiable level that holds the path. Paths containing ".." or a
 * NUL become inputInvalid before resolve, the create calls, removeItem or respondWithContent hand
 * them to any level. The vector is set in the constructor and is only read afterwards.
 */
#include "storage/multi_level_file_storage.h"

#include "core/logging.h"
#include "storage/bundle_storages.h"
#include "storage/file_system_storage.h"

namespace atelier {
namespace {

constexpr const char* kSource = "FileStorage/MultiLevelFileStorage";

// ".." anywhere, or a NUL, which would cut the path short where the kernel reads it.
bool isRefused(const std::string& path) {
  return path.find("..") != std::string::npos || path.find('\0') != std::string::npos;
}

// The shared bundle storages live for the process; the layers only point at them.
template <class T>
std::shared_ptr<FileStorageProtocol> unowned(T& storage) {
  // The deleter does nothing, so dropping the last layer pointer leaves the shared storage alive;
  // a normal deleter would delete an object this pointer never allocated.
  return std::shared_ptr<FileStorageProtocol>(&storage, [](FileStorageProtocol*) {});
}

// Only fileNotFound and inputInvalid have an HTTP meaning of their own; every other code,
// unknownError included, becomes 500.
unsigned httpStatusFor(FileStorageError error) {
  switch (error) {
    case FileStorageError::fileNotFound: return 404;
    case FileStorageError::inputInvalid: return 400;
    default: return 500;
  }
}

}  // namespace

// Lookup order is protected directory, unprotected directory, updated bundle, application bundle;
// the two FileSystemStorage levels are owned here, the bundle levels are not.
MultiLevelFileStorage::MultiLevelFileStorage()
    : MultiLevelFileStorage({std::make_shared<FileSystemStorage>("protectedFileStorage", true),
                             std::make_shared<FileSystemStorage>("unprotectedFileStorage", false),
                             unowned(UpdatedBundleStorage::shared()), unowned(ApplicationBundleStorage::shared())}) {}

MultiLevelFileStorage::MultiLevelFileStorage(std::vector<std::shared_ptr<FileStorageProtocol>> storageProviders)
    : storageProviders_(std::move(storageProviders)) {}

// Returns the first level whose url() answers, or null; unlike resolve, it applies no isRefused
// check to the path.
std::shared_ptr<FileStorageProtocol> MultiLevelFileStorage::firstHolding(const std::string& path) const {
  for (const auto& storage : storageProviders_) {
    if (storage->url(path)) return storage;
  }
  return nullptr;
}

// Example: a file present in both the unprotected directory and the application bundle resolves to
// the unprotected directory's URL, because that level comes earlier in storageProviders_.
StorageResult<MultiLevelFileStorage::Resolved> MultiLevelFileStorage::resolve(const std::string& path) const {
  if (isRefused(path)) return std::unexpected(FileStorageError::inputInvalid);
  for (const auto& storage : storageProviders_) {
    if (auto url = storage->url(path)) return Resolved{*url, storage};
  }
  return std::unexpected(FileStorageError::fileNotFound);
}

// Only the first level holding the path is asked; a path that no level holds gives fileNotFound
// rather than false.
StorageResult<bool> MultiLevelFileStorage::fileExists(const std::string& path) const {
  auto storage = firstHolding(path);
  if (!storage) return std::unexpected(FileStorageError::fileNotFound);
  return storage->fileExists(path);
}

StorageResult<bool> MultiLevelFileStorage::directoryExists(const std::string& path) const {
  auto storage = firstHolding(path);
  if (!storage) return std::unexpected(FileStorageError::fileNotFound);
  return storage->directoryExists(path);
}

// Scans in level order, so when two modifiable levels share a protection flag, only the earlier
// one is ever written to.
std::shared_ptr<FileStorageProtocol> MultiLevelFileStorage::writable(bool isProtected) const {
  for (const auto& storage : storageProviders_) {
    if (storage->isProtected() == isProtected && storage->canModifyFiles()) return storage;
  }
  return nullptr;
}

StorageResult<> MultiLevelFileStorage::createFile(const std::string& data, const std::string& path, bool isProtected) {
  if (isRefused(path)) return std::unexpected(FileStorageError::inputInvalid);
  auto storage = writable(isProtected);
  return storage ? storage->createFile(data, path, isProtected) : StorageResult<>{};
}

StorageResult<> MultiLevelFileStorage::createFileFrom(const std::filesystem::path& source, const std::string& path,
                                                      bool isProtected) {
  if (isRefused(path)) return std::unexpected(FileStorageError::inputInvalid);
  auto storage = writable(isProtected);
  return storage ? storage->createFileFrom(source, path, isProtected) : StorageResult<>{};
}

StorageResult<> MultiLevelFileStorage::createDirectory(const std::string& path, bool isProtected) {
  if (isRefused(path)) return std::unexpected(FileStorageError::inputInvalid);
  auto storage = writable(isProtected);
  return storage ? storage->createDirectory(path, isProtected) : StorageResult<>{};
}

// Removes the path from every modifiable level that holds it, so a removed copy does not let a
// later copy show through; read-only levels are skipped. The first failure returns at once and
// leaves later levels untouched.
StorageResult<> MultiLevelFileStorage::removeItem(const std::string& path) {
  if (isRefused(path)) return std::unexpected(FileStorageError::inputInvalid);
  for (const auto& storage : storageProviders_) {
    if (!storage->canModifyFiles() || !storage->url(path)) continue;
    if (auto removed = storage->removeItem(path); !removed) return removed;
  }
  return {};
}

void MultiLevelFileStorage::respondWithContent(const std::string& path, const std::shared_ptr<ResponseHandler>& handler,
                                               const HeaderTable& headers) const {
  // Where it lives and whether it is a directory, one lookup per storage.
  const bool refused = isRefused(path);
  // This is the failure reported when no level holds the item: inputInvalid for a refused path,
  // fileNotFound otherwise.
  StorageResult<Resolved> resolved =
      std::unexpected(StorageError(refused ? FileStorageError::inputInvalid : FileStorageError::fileNotFound));
  bool isDirectory = false;
  for (size_t i = 0; !refused && i < storageProviders_.size(); ++i) {
    const auto& storage = storageProviders_[i];
    // item() returns both the URL and the directory flag in one call, so each level is asked only
    // once.
    if (auto found = storage->item(path)) {
      resolved = Resolved{found->url, storage};
      isDirectory = found->isDirectory;
      break;
    }
  }
  // A directory is answered by its index.json, looked up only in the level that held the
  // directory; if that level has none, the result is fileNotFound even when a later level has one.
  if (resolved && isDirectory) {
    auto index = resolved->storage->url(path + "/index.json");
    resolved = index ? StorageResult<Resolved>(Resolved{*index, resolved->storage})
                     : std::unexpected(StorageError(FileStorageError::fileNotFound));
  }
  if (resolved) return resolved->storage->respondWithContent(resolved->url, handler, headers);

  const auto& error = resolved.error();
  if (error.isDatabaseError()) {
    logError(kSource, "respondWithContent(at:responseHandler:forHeader:)",
             "Unknown error while looking for file: " + error.description());
  } else {
    logError(kSource, "respondWithContent(at:responseHandler:forHeader:)", "Could not find file at " + path);
  }
  // Raw storage codes (100, 11, 5) are no HTTP statuses; the code travels in a header.
  auto code = error.isDatabaseError() ? FileStorageError::unknownError : error.code;
  auto response = HttpResponse::text("Not Found", error.isDatabaseError() ? 500 : httpStatusFor(code));
  response.setHeader("X-Storage-Error", std::to_string(static_cast<int64_t>(code)));
  handler->complete(std::move(response));
}

}  // namespace atelier
