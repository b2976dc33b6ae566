/*
 * Builds the bundle database inside a hidden temporary folder next to the output, then moves the
 * finished file into place. WorkFolder owns that folder and deletes it in its destructor, so every
 * early return from run, including an interrupt, throws away the partial database. run stores each
 * file's bytes and collects parent directories and map entries. It then writes the map, turns the
 * database into a single file, and only after that renames it over the output.
 */
#include "bundle_builder.h"

#include "core/file_io.h"
#include "storage/bundle_storages.h"
#include "updates/ovl_filemap.h"
#include "web_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace atelier::tools {
namespace fs = std::filesystem;
namespace {

// The hidden work folder beside the output, removed with this object.
class WorkFolder {
 public:
  static std::expected<WorkFolder, std::string> create(const fs::path& output) {
    auto parent = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    // A sibling of the output keeps the final rename on one file system. For out.db the pattern is
    // ./.out.db.building-XXXXXX, and mkdtemp rewrites the Xs in place.
    std::string pattern = (parent / ("." + output.filename().string() + ".building-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      return std::unexpected("cannot write in " + parent.string() + ": " + std::strerror(errno));
    }
    return WorkFolder(pattern);
  }
  // Empties the source, so only the surviving object removes the folder.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

std::expected<BundleBuild::Summary, std::string> BundleBuild::run() const {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected("not a folder: " + folder.string());
  if (fs::is_directory(output, ec)) return std::unexpected("the output is a folder: " + output.string());
  auto work = WorkFolder::create(output);
  if (!work) return std::unexpected(work.error());

  auto files = visibleFiles(folder);
  Progress done{.totalFiles = files.size()};
  for (const auto& file : files) done.totalBytes += fs::file_size(file.file, ec), ec.clear();

  Summary summary;
  {
    UpdatedBundleStorage storage(work->path());  // the same schema as the updated database
    OVLFilemap map{std::nullopt, std::vector<OVLFilemap::File>{}};
    std::set<std::string> directories;
    int64_t newest = 0;
    for (const auto& file : files) {
      if (interrupted && interrupted->load()) return std::unexpected(std::string("interrupted"));
      auto data = readFileContents(file.file);
      if (!data) return std::unexpected("cannot read " + file.file.string());
      // An empty file gets no row but is still listed in the map; DatabaseRelease::load reads a
      // missing row of size 0 as an empty file.
      if (!data->empty()) {
        if (auto stored = storage.createFile(*data, file.path, true); !stored) {
          return std::unexpected("cannot store " + file.path + ": " + stored.error().description());
        }
      }
      auto slash = file.path.rfind('/');
      // Only the immediate parent is recorded: a/b/c.js adds a/b but not a, and top-level files
      // add none.
      if (slash != std::string::npos) directories.insert(file.path.substr(0, slash));
      map.files->push_back(filemapEntry(file, *data));
      newest = std::max(newest, map.files->back().ts);
      ++done.files;
      done.bytes += data->size();
      if (progress) progress(done);
    }
    storage.createDirectories(directories);
    map.ts = timestamp.value_or(newest);
    if (auto stored = storage.createFile(map.encode(), "ovl-filemap.json", true); !stored) {
      return std::unexpected("cannot store the file map: " + stored.error().description());
    }
    // One self-contained file: the shipped copy is opened read-only and immutable.
    std::string failure;
    bool finished = storage.queue().inDatabase([&](SqliteDatabase::Connection& db) {
      // The checkpoint folds the write-ahead log into the main file, DELETE mode drops the -wal
      // and -shm companions, and VACUUM compacts the result.
      if (db.executeBatch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE; VACUUM;")) return true;
      failure = db.lastError();
      return false;
    });
    if (!finished) return std::unexpected("cannot finish the database: " + failure);
    summary = {files.size(), directories.size(), *map.ts};
  }
  // The block above has already destroyed the storage. rename replaces an existing output in one
  // step; on failure, work going out of scope removes the folder and the database inside it.
  fs::rename(work->path() / "update.db", output, ec);
  if (ec) return std::unexpected("cannot write " + output.string() + ": " + ec.message());
  return summary;
}

}  // namespace atelier::tools
