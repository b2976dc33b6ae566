// The incremental update against its plain baseline:
//   bench_update make-folders SHIPPED SERVED   two versions of 5,000 files (~40 MB), every file changed
//   bench_update shipped-db SHIPPED DIR        the shipped database of SHIPPED in DIR/bundle.db
//   bench_update run DIR FILEMAP_URL MISSING_URL
//       both phases into DIR/update (shipped database DIR/bundle.db); prints the seconds from
//       "updateMissingFiles" to its success, without the fixed delay before the answer
#include "app/file_transfer_downloader.h"
#include "core/hashing.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "storage/bundle_storages.h"
#include "transfer/file_transfer.h"
#include "updates/incremental_update_manager.h"
#include "web_folder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

using namespace atelier;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 5,000 files of about 8 KiB each give the roughly 40 MB per version.
constexpr int kFiles = 5000;
constexpr size_t kFileSize = 8 * 1024;

std::string jsonOf(int i, int version) {
  std::string text = "{\"id\": " + std::to_string(i) + ", \"version\": " + std::to_string(version) + ", \"items\": [";
  // Items are appended until the text reaches 8,152 characters (8,192 minus 40), then four more
  // close it, so every JSON file ends just under kFileSize; the version number inside makes each
  // file differ between the two folders.
  for (int n = 0; text.size() < kFileSize - 40; ++n) text += "{\"n\": " + std::to_string(n) + ", \"label\": \"item\"},";
  return text + "{}]}";
}

int makeFolders(const fs::path& shipped, const fs::path& served) {
  // One generator, seeded once, serves both versions: the binary files of version 2 continue its
  // stream and so differ from version 1, while every run writes the same bytes.
  std::mt19937 random(42);
  for (int version : {1, 2}) {
    auto folder = version == 1 ? shipped : served;
    for (int i = 0; i < kFiles; ++i) {
      bool json = i % 2 == 0;
      // Even indexes become JSON under data, odd ones binaries under images, grouped by hundreds:
      // 4321 goes to images/43/4321.bin, so each folder holds 50 files.
      auto path = folder / (json ? "data" : "images") / std::to_string(i / 100) /
                  (std::to_string(i) + (json ? ".json" : ".bin"));
      fs::create_directories(path.parent_path());
      std::string content = json ? jsonOf(i, version) : std::string(kFileSize, '\0');
      if (!json) {
        for (auto& c : content) c = static_cast<char>(random());
      }
      // The temporary stream is flushed and closed at the end of this statement.
      std::ofstream(path, std::ios::binary) << content;
    }
  }
  return 0;
}

int shippedDatabase(const fs::path& folder, const fs::path& directory) {
  fs::create_directories(directory / "building");
  {
    UpdatedBundleStorage storage(directory / "building");
    OVLFilemap map{1, std::vector<OVLFilemap::File>{}};
    for (const auto& file : tools::visibleFiles(folder)) {
      std::ifstream in(file.file, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), {});
      // Each visible file is stored under its relative path, and its file map entry is built from
      // the same bytes.
      storage.createFile(data, file.path, true);
      map.files->push_back(tools::filemapEntry(file, data));
    }
    // The file map itself is stored last, under the name the update manager looks for.
    storage.createFile(map.encode(), IncrementalUpdateManager::fileListName, true);
    storage.queue().inDatabase([](SqliteDatabase::Connection& db) {
      // The checkpoint folds the write-ahead log into the main file and DELETE mode leaves no -wal
      // file, so update.db alone carries every row when it is moved.
      return db.executeBatch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
    });
  }
  // The database is built under another name and renamed, so bundle.db only appears once it is
  // complete.
  fs::rename(directory / "building" / "update.db", directory / "bundle.db");
  fs::remove_all(directory / "building");
  return 0;
}

int run(const fs::path& directory, const std::string& fileMapURL, const std::string& missingURL) {
  MainQueue::adoptCurrentThread();
  auto updateDirectory = directory / "update", temporary = directory / "tmp";
  fs::create_directories(updateDirectory);
  fs::create_directories(temporary);
  auto client = std::make_shared<HttpClient>(std::nullopt);
  auto transfer = std::make_shared<FileTransfer>(client, FileTransfer::Options{.temporaryDirectory = temporary});
  auto manager = std::make_shared<IncrementalUpdateManager>(
      std::make_shared<FileTransferDownloader>(transfer),
      std::make_shared<UserDefaults>(directory / "defaults.json"),
      std::make_shared<UpdatedBundleStorage>(updateDirectory),
      std::make_shared<ApplicationBundleStorage>(directory / "bundle.db"),
      IncrementalUpdateManager::Configuration{.baseURL = updateDirectory,
                                              .applicationVersion = "1",
                                              .temporaryDirectory = temporary,
                                              .installDelaySeconds = 0});
  bool listed = false;
  int64_t size = 0;
  // First phase: the file map. The byte count reported here is printed at the end as the missing
  // size.
  manager->updateFileList(fileMapURL, [&](int64_t, int64_t bytes, std::optional<GeneralError> error) {
    listed = !error;
    size = bytes;
    MainQueue::post([] {});
  });
  // A file list that fails leaves listed false, so the run can only end with 1 here.
  if (!MainQueue::runUntil([&] { return listed; }, 120)) return 1;

  // The outer optional says whether the phase has finished, the inner one holds its error.
  std::optional<std::optional<GeneralError>> result;
  // The clock starts after the file list, so only the missing-files phase is timed.
  auto started = Clock::now();
  // Where the time goes, on stderr: the download, the unpacking, the rows.
  auto since = [started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  bool unpacking = false;
  manager->updateMissingFiles(
      missingURL, {},
      [&](double fraction) {
        // The first progress report is taken as the end of the download; a fraction of 1 marks the
        // end of unpacking.
        if (!unpacking) std::fprintf(stderr, "download done after %.3f s\n", since());
        unpacking = true;
        if (fraction >= 1) std::fprintf(stderr, "unpacked after %.3f s\n", since());
      },
      [&](std::optional<GeneralError> error) { result = error; });
  // Both a timeout and an error end the run with 1.
  if (!MainQueue::runUntil([&] { return result.has_value(); }, 600) || *result) return 1;
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::fprintf(stderr, "%lld bytes missing\n", static_cast<long long>(size));
  std::printf("%.3f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The resources folder is set before any mode runs.
  Resources::setDirectory(ATELIER_RESOURCES);
  // Each mode needs its own argument count; anything else prints the usage and exits with 2.
  if (argc >= 4 && std::strcmp(argv[1], "make-folders") == 0) return makeFolders(argv[2], argv[3]);
  if (argc >= 4 && std::strcmp(argv[1], "shipped-db") == 0) return shippedDatabase(argv[2], argv[3]);
  if (argc >= 5 && std::strcmp(argv[1], "run") == 0) return run(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: %s make-folders SHIPPED SERVED | shipped-db SHIPPED DIR | run DIR FILEMAP MISSING\n",
               argv[0]);
  return 2;
}
