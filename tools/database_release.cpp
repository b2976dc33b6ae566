#include "database_release.h"

#include "storage/database_storage.h"
#include "updates/ovl_filemap.h"

namespace atelier::tools {

std::expected<std::shared_ptr<const DatabaseRelease>, std::string> DatabaseRelease::load(
    const std::filesystem::path& database, std::optional<int64_t> timestamp) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(database, ec)) return std::unexpected("no database at " + database.string());
  // Read-only, never immutable: a release may be replaced by renaming a new file over it.
  auto connection = SqliteDatabase::open(database, {.readOnly = true});
  if (!connection) return std::unexpected("cannot open " + database.string() + ": " + connection.error());
  // A release is published by renaming a new file over the old, never by
  // writing into it: the read lock can be held for the connection's life,
  // which spares every file read its lock, unlock and journal checks.
  if (!(*connection)->inDatabase([](auto& db) { return db.executeBatch("PRAGMA locking_mode=EXCLUSIVE"); })) {
    return std::unexpected("cannot open " + database.string() + " for reading alone");
  }
  auto release = std::make_shared<DatabaseRelease>();
  release->storage_ = std::make_shared<DatabaseStorage>(database, true, std::move(*connection));
  auto stored = release->storage_->contents("ovl-filemap.json");
  if (!stored) return std::unexpected(database.string() + " holds no file map ovl-filemap.json");
  auto map = OVLFilemap::decode(*stored);
  if (!map) return std::unexpected("the file map in " + database.string() + " does not decode");
  for (const auto& file : map->files.value_or(std::vector<OVLFilemap::File>{})) {
    auto data = release->storage_->contents(file.path);
    if (!data && file.size == 0) data = std::string();  // empty files have no row
    if (!data) return std::unexpected(database.string() + " lacks " + file.path + ", which its map lists");
    release->files_[file.path] = {data->size(), crc32Of(*data), file.ts};
  }
  if (timestamp) {
    map->ts = timestamp;
    release->setFileMap(map->encode());
  } else {
    release->setFileMap(std::move(*stored));  // served byte for byte as the tool wrote it
  }
  return release;
}

std::expected<std::unique_ptr<FileReader>, std::string> DatabaseRelease::open(const std::string& path) const {
  const File* file = find(path);
  if (!file) return std::unexpected("not in the release: " + path);
  auto data = storage_->contents(path);
  if (!data && file->size == 0) data = std::string();
  if (!data || data->size() != file->size) return std::unexpected("cannot read " + path + " from the database");
  return std::make_unique<MemoryReader>(std::move(*data));
}

}  // namespace atelier::tools
