/*
 * Exercises the SQLite-backed bundle storages by writing through UpdatedBundleStorage and then
 * reading tbl_file and tbl_dir directly, to check normalised paths, parent directories,
 * compression flags and stored sizes. The row and count helpers run their SQL through the
 * storage's own queue, so they see exactly what the storage committed. Archive imports go through
 * createDB, which reports progress fractions and a final optional error through callbacks. The
 * tests expect that error to be set by the time createDB returns, and they check which files,
 * directories and maps remain after success, damaged entries, oversized entries, failed stores and
 * a killed process. Further tests cover the read-only ApplicationBundleStorage, immutable
 * databases opened by URI, reads running beside a long write, and the bounded InflatedCache with
 * its generation counter.
 */
#include "core/file_io.h"
#include "storage/bundle_storages.h"
#include "storage/deflate_codec.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One tbl_file row as the helpers read it; -1 in compressed and size means no row matched, because
// row leaves these defaults untouched when the query yields nothing.
struct StoredRow {
  std::string parent;
  int64_t compressed = -1;
  int64_t size = -1;
  std::optional<std::string> data;
};

// The callback overwrites result for every matching row, so an absent path comes back as the
// StoredRow defaults rather than as an error.
StoredRow row(DatabaseStorage& storage, const std::string& path) {
  StoredRow result;
  storage.queue().inDatabase([&](SqliteDatabase::Connection& db) {
    db.query("SELECT * FROM tbl_file WHERE path = ?", {path}, [&](const SqlRow& r) {
      result = {r.text("parent_dir"), r.integer("compressed"), r.integer("size"), r.blob("data")};
    });
  });
  return result;
}

// The query must name its single result column n, as in "SELECT COUNT(*) AS n ..."; if it yields
// no row, -1 comes back.
int64_t count(DatabaseStorage& storage, const std::string& sql) {
  int64_t n = -1;
  storage.queue().inDatabase([&](SqliteDatabase::Connection& db) {
    db.query(sql, {}, [&](const SqlRow& r) { n = r.integer("n"); });
  });
  return n;
}

// Each test gets a new directory and so a newly created database; directory is declared before
// storage because members initialise in declaration order and storage is built from it.
class DatabaseStorageTest : public ::testing::Test {
 protected:
  fs::path directory = freshDirectory("update-storage");
  UpdatedBundleStorage storage{directory};
};

// Leading and trailing slashes are stripped, parent_dir is the part before the last slash, and a
// lower-case .json file is stored deflated.
TEST_F(DatabaseStorageTest, PathsAreNormalisedAndJSONIsCompressed) {
  const std::string json = R"({"name": "config", "values": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})";
  ASSERT_TRUE(storage.createFile(json, "/app/config.json/", true));
  EXPECT_TRUE(storage.fileExists("app/config.json"));
  auto stored = row(storage, "app/config.json");
  EXPECT_EQ(stored.parent, "app");
  EXPECT_EQ(stored.compressed, 1);
  // size records the stored blob's length, so for a compressed file it is the deflated byte count,
  // not the length of the JSON.
  EXPECT_EQ(stored.size, static_cast<int64_t>(stored.data->size()));
  EXPECT_EQ(inflateData(*stored.data), json);
  EXPECT_EQ(storage.contents("app/config.json").value(), json);

  ASSERT_TRUE(storage.createFile(json, "app/x.JSON", true));
  EXPECT_EQ(row(storage, "app/x.JSON").compressed, 0) << "only lower-case .json is compressed";
  EXPECT_EQ(storage.contents("app/x.JSON").value(), json);

  // An empty write reports success yet leaves nothing that fileExists or contents can see.
  ASSERT_TRUE(storage.createFile("", "app/empty.txt", true));
  EXPECT_FALSE(storage.fileExists("app/empty.txt"));
  EXPECT_FALSE(storage.contents("app/empty.txt"));

  // The path is percent-decoded before it is stored, while the content "%" is kept as it is.
  ASSERT_TRUE(storage.createFile("%", "fonts/a%20b.woff", true));
  EXPECT_TRUE(storage.fileExists("fonts/a b.woff")) << "escapes are decoded";
  // The root path "/" yields no url, and an escape that is not two hex digits makes normalizedPath
  // fail rather than pass the text through.
  EXPECT_FALSE(storage.url("/"));
  EXPECT_FALSE(DatabaseStorage::normalizedPath("bad%zzescape"));

  // removeItem reports success but leaves the row; rows are deleted through createDB's delete
  // list, deleteFiles or clearFileTable.
  ASSERT_TRUE(storage.removeItem("app/config.json"));
  EXPECT_TRUE(storage.fileExists("app/config.json")) << "rows leave only through updates";
}

TEST_F(DatabaseStorageTest, NullDataRowsAndListings) {
  // A row whose data is NULL counts as no file, for both fileExists and url.
  storage.queue().inDatabase([](SqliteDatabase::Connection& db) {
    db.execute("INSERT INTO tbl_file VALUES ('ghost/file.js', 'ghost', 0, 0, NULL)");
  });
  EXPECT_FALSE(storage.fileExists("ghost/file.js"));
  EXPECT_FALSE(storage.url("ghost/file.js"));
  // Once tbl_dir also names the path, url answers from the directory table and returns the bare
  // relative path.
  ASSERT_TRUE(storage.createDirectory("ghost/file.js", true));
  EXPECT_EQ(storage.url("ghost/file.js"), fs::path("ghost/file.js")) << "then the directory table decides";

  // "fontsextra/x" is listed under "fonts" alongside "fonts" itself, so directoryNames matches by
  // string prefix rather than by path component, and it includes the directory that was asked
  // about.
  for (const auto* name : {"fonts", "fontsextra/x", "fonts/sub"}) ASSERT_TRUE(storage.createDirectory(name, true));
  ASSERT_TRUE(storage.createFile("w", "fonts/a.woff", true));
  ASSERT_TRUE(storage.createFile("w", "fonts/b.woff", true));
  EXPECT_THAT(storage.directoryNames("fonts"), UnorderedElementsAre("fonts", "fontsextra/x", "fonts/sub"));
  EXPECT_THAT(storage.fileNames("fonts"), UnorderedElementsAre("fonts/a.woff", "fonts/b.woff"));
  EXPECT_TRUE(storage.fileNames("/fonts").empty()) << "listings bind the path unchanged";
  EXPECT_TRUE(storage.directoryNames("nothing").empty());

  // The handler is called before respondWithContent returns: 200 with the stored bytes, or 404
  // with the body "File not found".
  std::optional<HttpResponse> answered;
  auto handler = std::make_shared<ResponseHandler>([&](std::optional<HttpResponse> r) { answered = r; });
  storage.respondWithContent("fonts/a.woff", handler, {});
  EXPECT_EQ(answered->statusCode(), 200);
  EXPECT_EQ(answered->bytes(), "w");
  auto missing = std::make_shared<ResponseHandler>([&](std::optional<HttpResponse> r) { answered = r; });
  storage.respondWithContent("fonts/none.woff", missing, {});
  EXPECT_EQ(answered->statusCode(), 404);
  EXPECT_EQ(answered->bytes(), "File not found");
}

// A second opening of an existing database logs nothing, even at info level, and leaves exactly
// one metadata row.
TEST_F(DatabaseStorageTest, ASecondOpeningDoesNotMigrateAgain) {
  Log::setLevel(kLogError | kLogWarning | kLogInfo);
  LogCapture log;
  UpdatedBundleStorage again(directory);
  // Only the construction runs with info logging on; the level is lowered again before the checks
  // run.
  Log::setLevel(kLogError | kLogWarning);
  EXPECT_TRUE(log.texts().empty());
  EXPECT_EQ(count(again, "SELECT COUNT(*) AS n FROM metadata"), 1);
}

TEST_F(DatabaseStorageTest, ImportsAnArchive) {
  auto archive = freshDirectory("archives") / "update.zip";
  // Besides two ordinary files, the archive holds bare directory entries, two hidden files, two
  // paths that leave the root and a link entry written last.
  ASSERT_TRUE(writeZip(archive, {{"a/", ""},
                                 {"a/b/", ""},
                                 {"a/b/c.json", R"({"c": true})"},
                                 {"d.txt", "dee"},
                                 {".DS_Store", "junk"},
                                 {"a/.hidden", "junk"},
                                 {"../escape.txt", "evil"},
                                 {"/absolute.txt", "evil"},
                                 {"link", "/etc/passwd"}},
                       /*symlinkLast=*/true));
  // js/app.js exists beforehand so that the delete list entry "/js/app.js" can be seen to remove
  // it.
  ASSERT_TRUE(storage.createFile("old", "js/app.js", true));
  std::vector<double> progress;
  // The outer optional stays empty until the completion callback runs; the inner one is empty on
  // success.
  std::optional<std::optional<FileStorageError>> result;
  LogCapture log;
  // The arguments are the archive, the progress callback, the filemap's name, the paths to delete,
  // the filemap's contents and the completion callback.
  storage.createDB(archive, [&](double fraction) { progress.push_back(fraction); }, "ovl-filemap.json",
                   {"/js/app.js", ""}, R"({"ts":1,"files":[]})", [&](auto error) { result = error; });
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(storage.contents("a/b/c.json").value(), R"({"c": true})");
  EXPECT_EQ(row(storage, "a/b/c.json").compressed, 1);
  EXPECT_EQ(storage.contents("d.txt").value(), "dee");
  EXPECT_FALSE(storage.fileExists(".DS_Store"));
  EXPECT_FALSE(storage.fileExists("a/.hidden"));
  EXPECT_FALSE(storage.fileExists("js/app.js")) << "deleted by its path with a leading slash";
  EXPECT_EQ(storage.contents("ovl-filemap.json").value(), R"({"ts":1,"files":[]})");
  EXPECT_TRUE(storage.directoryExists("a/b"));
  EXPECT_FALSE(storage.directoryExists("a")) << "only directories that hold files";
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape.txt"));
  // Three rows remain: c.json, d.txt and the filemap; the old app.js, the hidden files, the
  // refused entries and the link are all absent.
  EXPECT_EQ(count(storage, "SELECT COUNT(*) AS n FROM tbl_file"), 3);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  // The three refusals are the two entries that leave the root and the link entry.
  int refused = 0;
  for (const auto& text : log.texts()) refused += text.starts_with("Skipped an unsafe archive entry: ");
  EXPECT_EQ(refused, 3);

  // Hidden files only: nothing imported, the directory table cleared, the map stored.
  auto hiddenOnly = freshDirectory("archives") / "hidden.zip";
  // a/b from the previous import is gone as well, so the import rebuilds tbl_dir instead of adding
  // to it; the progress callback may be null.
  ASSERT_TRUE(writeZip(hiddenOnly, {{".DS_Store", "x"}, {"empty/", ""}}));
  storage.createDB(hiddenOnly, nullptr, "ovl-filemap.json", {}, R"({"ts":2})", [&](auto error) { result = error; });
  EXPECT_FALSE(*result);
  EXPECT_EQ(count(storage, "SELECT COUNT(*) AS n FROM tbl_dir"), 0);
  EXPECT_EQ(storage.contents("ovl-filemap.json").value(), R"({"ts":2})");

  // A missing archive is reported through the completion callback as fileIO.
  storage.createDB(freshDirectory("archives") / "missing.zip", nullptr, "m.json", {}, "{}",
                   [&](auto error) { result = error; });
  EXPECT_EQ(*result, FileStorageError::fileIO);
}

TEST(ApplicationBundleStorage, RefusesEveryWrite) {
  auto file = freshDirectory("shipped") / "bundle.db";
  {
    // UpdatedBundleStorage writes update.db into the directory it is given, so that file is
    // renamed to bundle.db to serve as the shipped database.
    UpdatedBundleStorage maker(file.parent_path());  // same schema
    ASSERT_TRUE(maker.createFile("shipped", "index.json", true));
  }
  fs::rename(file.parent_path() / "update.db", file);
  ApplicationBundleStorage shipped(file);
  EXPECT_EQ(shipped.contents("index.json").value(), "shipped");
  LogCapture log;
  // Each write is refused and logs one line, and the log keeps the order in which the writes were
  // tried.
  auto directory = shipped.createDirectory("x", true);
  ASSERT_FALSE(directory);
  EXPECT_EQ(static_cast<int>(directory.error().code), 1);
  EXPECT_FALSE(shipped.createFile("x", "x", true));
  EXPECT_FALSE(shipped.removeItem("index.json"));
  EXPECT_THAT(log.texts(), ElementsAre("Cannot create directories in application bundle",
                                       "Cannot create file in application bundle",
                                       "Cannot remove files in application bundle"));
}

// A COMMIT that fails (here a deferred constraint) is rolled back: the next
// write goes through, and the log says what failed.
TEST_F(DatabaseStorageTest, AFailedCommitLeavesTheConnectionUsable) {
  storage.queue().inDatabase([](SqliteDatabase::Connection& db) {
    // The trigger inserts a claim with no owner; because the foreign key is deferred, the insert
    // succeeds and only the COMMIT that createFile issues fails.
    ASSERT_TRUE(db.executeBatch(
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE owner (id INTEGER PRIMARY KEY);"
        "CREATE TABLE claim (owner INTEGER REFERENCES owner(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER orphan AFTER INSERT ON tbl_file WHEN NEW.path = 'bad.txt' "
        "BEGIN INSERT INTO claim VALUES (42); END;"));
  });
  LogCapture log;
  // The failure comes back as defaultError together with SQLite's message; the rolled-back row is
  // absent, and the following write succeeds only if no transaction was left open.
  auto failed = storage.createFile("x", "bad.txt", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), FileStorageError::defaultError);
  EXPECT_THAT(log.texts(), ElementsAre("Database Error: FOREIGN KEY constraint failed"));
  EXPECT_FALSE(storage.fileExists("bad.txt"));
  ASSERT_TRUE(storage.createFile("y", "good.txt", true));
  EXPECT_EQ(storage.contents("good.txt").value(), "y");
}

// The shipped database opens read-only through a file: URI, where "?", "#"
// and "%" would otherwise end or change the path.
TEST(SqliteDatabase, ImmutableFilesOpenWhateverTheirFolderIsCalled) {
  auto base = freshDirectory("uri");
  // Creates the parent folders and a database file holding one row of table t whose v is marker.
  auto makeDatabase = [](const fs::path& file, const std::string& marker) {
    fs::create_directories(file.parent_path());
    auto database = SqliteDatabase::open(file, {});
    ASSERT_TRUE(database) << database.error();
    (*database)->inDatabase([&](SqliteDatabase::Connection& db) {
      ASSERT_TRUE(db.executeBatch("CREATE TABLE t (v TEXT)"));
      ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?)", {marker}));
    });
  };
  // A decoy database at the decoded name would be read instead if "%41" in the folder name were
  // treated as an escape.
  makeDatabase(base / "pAx" / "bundle.db", "decoy");  // what "p%41x" decodes to
  // Each folder name carries a character that a URI would read specially or must encode; the
  // marker in each database is its folder name, so reading it back proves the right file was
  // opened.
  for (const std::string folder : {"q?x", "h#x", "p%41x", "space x", "caf\u00e9"}) {
    auto file = base / folder / "bundle.db";
    makeDatabase(file, folder);
    auto database = SqliteDatabase::open(file, {.readOnly = true, .immutable = true});
    ASSERT_TRUE(database) << folder << ": " << database.error();
    std::string marker;
    (*database)->inDatabase([&](SqliteDatabase::Connection& db) {
      db.query("SELECT v FROM t", {}, [&](const SqlRow& r) { marker = r.text("v"); });
    });
    EXPECT_EQ(marker, folder);
  }
}

// The child imports a large archive and is killed somewhere in the middle.
TEST(UpdatedBundleStorageCrash, AKilledImportLeavesWholeFilesOnly) {
  auto directory = freshDirectory("crash");
  auto archive = freshDirectory("crash-archive") / "big.zip";
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 3000; ++i) {
    // Every entry is distinct: its number plus 2000 copies of a letter cycling through a to z, so
    // a row holding the wrong or half-written bytes would not match.
    std::string content = "{\"file\": " + std::to_string(i) + ", \"pad\": \"" + std::string(2000, 'a' + i % 26) + "\"}";
    entries.emplace_back("data/" + std::to_string(i) + ".json", content);
  }
  ASSERT_TRUE(writeZip(archive, entries));
  { UpdatedBundleStorage prepare(directory); }

  // The storage was opened once before the fork, so the database exists when the child and the
  // probe open it; the child leaves with _exit so that none of the parent's copied state is torn
  // down twice.
  pid_t child = ::fork();
  if (child == 0) {
    UpdatedBundleStorage storage(directory);
    storage.createDB(archive, nullptr, "map.json", {}, "{}", [](auto) {});
    ::_exit(0);
  }
  // Wait until some files are in (unpacking comes first and is slow under
  // sanitizers), then kill it mid-import.
  UpdatedBundleStorage probe(directory);
  // The parent polls every 2 ms through its own connection until more than 100 rows are in or 90
  // seconds pass, then kills the child either way.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (count(probe, "SELECT COUNT(*) AS n FROM tbl_file") <= 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // After the kill the database must pass integrity_check, and every data file that exists must
  // hold its entry's bytes exactly.
  UpdatedBundleStorage reopened(directory);
  std::string integrity;
  reopened.queue().inDatabase([&](SqliteDatabase::Connection& db) {
    db.query("PRAGMA integrity_check", {}, [&](const SqlRow& r) { integrity = r.text("integrity_check"); });
  });
  EXPECT_EQ(integrity, "ok");
  int64_t files = count(reopened, "SELECT COUNT(*) AS n FROM tbl_file WHERE path LIKE 'data/%'");
  EXPECT_GT(files, 0);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    auto path = "data/" + std::to_string(i) + ".json";
    if (!reopened.fileExists(path)) continue;
    ASSERT_EQ(reopened.contents(path).value(), entries[i].second) << path;
    ++checked;
  }
  // Matching the row count under data/ means no row exists that fileExists denies or that holds
  // other bytes.
  EXPECT_EQ(checked, files);
}

}  // namespace
}  // namespace atelier::test

namespace atelier::test {
namespace {

TEST(UpdatedBundleStorage, ReadsDoNotWaitBehindAWriteInProgress) {
  auto directory = freshDirectory("update-reading");
  UpdatedBundleStorage storage(directory);
  ASSERT_TRUE(storage.createFile("old", "app.js", true));
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false, readDone = false, releasedByRead = false;
  // A long import: the writing connection stays busy until the read is done.
  std::thread importer([&] {
    // The transaction writes the new content and then stays open until the main thread has read,
    // or 20 seconds pass.
    storage.queue().inTransaction([&](SqliteDatabase::Connection& db) {
      db.execute("REPLACE INTO tbl_file (path, parent_dir, compressed, size, data) VALUES ('app.js', '', 0, 3, 'new')");
      std::unique_lock lock(mutex);
      writing = true;
      changed.notify_all();
      // wait_for returns true only if readDone became true within the timeout, that is, if the
      // read finished while this transaction was still open.
      releasedByRead = changed.wait_for(lock, std::chrono::seconds(20), [&] { return readDone; });
      // Returning true commits the transaction, after which the new content becomes visible.
      return true;
    });
  });
  {
    std::unique_lock lock(mutex);
    // The read below starts only after the uncommitted write has been made.
    changed.wait(lock, [&] { return writing; });
  }
  EXPECT_EQ(storage.contents("app.js"), "old") << "the last committed copy";
  EXPECT_TRUE(storage.fileExists("app.js"));
  {
    std::lock_guard lock(mutex);
    readDone = true;
  }
  changed.notify_all();
  importer.join();
  EXPECT_TRUE(releasedByRead) << "the read waited for the write to end";
  // Once the importer has joined, the committed content is read.
  EXPECT_EQ(storage.contents("app.js"), "new");
}

}  // namespace
}  // namespace atelier::test

namespace atelier::test {
namespace {

// A fixed seed makes the bytes the same on every run; each byte keeps only the low bits of a
// generator output.
std::string randomBytes(size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// The temporary stream is closed at the end of the statement, so the file is complete when its
// path is returned.
fs::path fileWith(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

// Larger than the pieces files are read and written in, so each goes in several.
TEST_F(DatabaseStorageTest, FilesAreStoredAPieceAtATime) {
  auto sources = freshDirectory("streamed");
  std::string json = "[";
  // Objects are appended until the text reaches 2,000,000 bytes, and the trailing comma is then
  // replaced by the closing bracket.
  for (int i = 0; json.size() < 2'000'000; ++i) json += "{\"id\": " + std::to_string(i) + ", \"name\": \"n\"},";
  json.back() = ']';
  struct Case {
    std::string path, bytes;
    int64_t compressed;
  };
  // Compression follows the extension: the random .json is stored compressed even though random
  // bytes hardly shrink, while the random .bin is stored raw.
  for (const auto& c : std::vector<Case>{{"big.bin", randomBytes(3'000'000), 0},
                                         {"data/big.json", json, 1},
                                         {"data/noise.json", randomBytes(700'000, 3), 1}}) {
    ASSERT_TRUE(storage.createFileFrom(fileWith(sources / "source", c.bytes), c.path, true)) << c.path;
    auto stored = row(storage, c.path);
    EXPECT_EQ(stored.compressed, c.compressed) << c.path;
    ASSERT_TRUE(stored.data) << c.path;
    EXPECT_EQ(stored.size, static_cast<int64_t>(stored.data->size())) << c.path;
    EXPECT_EQ(storage.contents(c.path).value(), c.bytes) << c.path;
    if (c.compressed) {
      EXPECT_EQ(inflateData(*stored.data), c.bytes) << c.path;
    }
  }
  // An empty source file behaves like an empty string: the call succeeds and nothing is stored.
  ASSERT_TRUE(storage.createFileFrom(fileWith(sources / "empty", ""), "empty.txt", true));
  EXPECT_FALSE(storage.fileExists("empty.txt")) << "as with bytes: nothing is stored";
  // Every entry in the storage directory must begin with update.db, so no temporary file from
  // compressing remains.
  for (const auto& name : directoryEntries(directory)) {
    EXPECT_TRUE(name.starts_with("update.db")) << name << ": compressing leaves nothing beside the database";
  }
}

// SQLite bounds a whole row (about a gigabyte as built here); lowered, small
// files meet the bound. What fits is stored; what does not is refused whole,
// never stored as a row without data, and the previous file stays.
TEST(DatabaseStorageRows, FilesBeyondWhatARowHoldsAreRefusedAndTheOldOneStays) {
  auto directory = freshDirectory("row-limit");
  { UpdatedBundleStorage prepare(directory); }
  constexpr int kLimit = 100'000;
  // The connection is opened with a length limit of kLimit bytes and handed straight to
  // DatabaseStorage.
  auto database = SqliteDatabase::open(directory / "update.db", {.maxLength = kLimit});
  ASSERT_TRUE(database) << database.error();
  DatabaseStorage storage(directory / "update.db", true, std::move(*database));
  auto sources = freshDirectory("row-limit-files");
  // maxDataSize is a little under the limit, leaving room for the row's other columns; the asserts
  // pin it to within 200 bytes below kLimit.
  const uint64_t fits = storage.maxDataSize("assets/big.bin");
  ASSERT_LT(fits, static_cast<uint64_t>(kLimit));
  ASSERT_GT(fits, static_cast<uint64_t>(kLimit) - 200);
  // The JSON grows to just past fits bytes; it compresses well but still has to be refused.
  std::string json = "{\"a\": [";
  while (json.size() < fits) json += "1,";
  json += "1]}";

  struct Case {
    const char* what;
    std::string path, bytes;
    bool fromFile, stored;
    std::string logged;
  };
  // Raw bytes beyond the limit are rejected by SQLite with its own message, while a file beyond
  // fits is refused earlier with a message giving its size.
  for (const auto& c : std::vector<Case>{
           {"bytes that just fit", "assets/big.bin", randomBytes(fits), false, true, ""},
           {"a file that just fits", "assets/big.bin", randomBytes(fits, 5), true, true, ""},
           {"bytes beyond", "assets/big.bin", randomBytes(kLimit + 1), false, false,
            "Database Error: string or blob too big"},
           {"a file beyond", "assets/big.bin", randomBytes(fits + 1), true, false,
            "Database Error: assets/big.bin holds " + std::to_string(fits + 1) + " bytes, more than a row can hold"},
           // It would compress into a row, but is served inflated whole.
           {"a JSON file beyond", "assets/big.json", json, true, false, "Database Error: assets/big.json holds "},
       }) {
    // "old" is written first so that a refused write can be seen to leave the previous contents in
    // place.
    ASSERT_TRUE(storage.createFile("old", c.path, true)) << c.what;
    LogCapture log;
    auto result = c.fromFile ? storage.createFileFrom(fileWith(sources / "source", c.bytes), c.path, true)
                             : storage.createFile(c.bytes, c.path, true);
    EXPECT_EQ(result.has_value(), c.stored) << c.what;
    if (!c.stored) {
      EXPECT_EQ(result.error(), FileStorageError::defaultError) << c.what;
      ASSERT_EQ(log.texts().size(), 1u) << c.what;
      EXPECT_THAT(log.texts()[0], ::testing::StartsWith(c.logged)) << c.what;
    }
    EXPECT_EQ(storage.contents(c.path).value_or("<none>"), c.stored ? c.bytes : "old") << c.what;
  }
}

// The size an archive declares for an entry is looked at before the entry
// is read: the entry below holds ten bytes but claims a gigabyte, which no
// row holds, so the import fails before anything is unpacked or changed.
TEST_F(DatabaseStorageTest, AnEntryNoRowCanHoldFailsTheImportBeforeItIsRead) {
  ASSERT_TRUE(storage.createFile("old", "js/app.js", true));
  ASSERT_TRUE(storage.createFile(R"({"ts":1})", "ovl-filemap.json", true));
  auto archive = freshDirectory("declared") / "update.zip";
  // Next to a.js, the archive holds big.bin, whose header declares 1 << 30 bytes while the entry
  // itself holds ten bytes.
  ASSERT_TRUE(writeZipDeclaring(archive, {{"a.js", "new"}}, "big.bin", "ten bytes!", uint64_t{1} << 30));
  std::vector<double> progress;
  std::optional<std::optional<FileStorageError>> result;
  LogCapture log;
  // The delete list and the new map would both show up in the checks below if the import had gone
  // any further.
  storage.createDB(archive, [&](double fraction) { progress.push_back(fraction); }, "ovl-filemap.json",
                   {"/js/app.js"}, R"({"ts":2})", [&](auto error) { result = error; });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, FileStorageError::fileIO);
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_THAT(log.texts()[0], ::testing::StartsWith("Error reading zip entry into db: The archive entry big.bin "
                                                    "declares 1073741824 bytes, more than the "));
  EXPECT_TRUE(progress.empty()) << "nothing was unpacked";
  EXPECT_FALSE(storage.fileExists("big.bin"));
  EXPECT_FALSE(storage.fileExists("a.js"));
  EXPECT_EQ(storage.contents("js/app.js").value_or("<none>"), "old") << "nothing was deleted";
  EXPECT_EQ(storage.contents("ovl-filemap.json").value_or("<none>"), R"({"ts":1})") << "the old version stays installed";
}

// A file that cannot be stored ends the import as a failure, and the new
// version's map is not stored: the installed map never names a file that
// is missing.
TEST_F(DatabaseStorageTest, AFileThatCannotBeStoredFailsTheImport) {
  ASSERT_TRUE(storage.createFile(R"({"ts":1})", "ovl-filemap.json", true));
  // The trigger aborts any insert of b/b.js with a disk-full message, so the second of the three
  // files cannot be stored.
  storage.queue().inDatabase([](SqliteDatabase::Connection& db) {
    ASSERT_TRUE(db.executeBatch("CREATE TRIGGER full BEFORE INSERT ON tbl_file WHEN NEW.path = 'b/b.js' "
                                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
  });
  auto archive = freshDirectory("unstorable") / "update.zip";
  ASSERT_TRUE(writeZip(archive, {{"a/a.js", "a"}, {"b/b.js", "b"}, {"c/c.js", "c"}}));
  std::optional<std::optional<FileStorageError>> result;
  LogCapture log;
  storage.createDB(archive, nullptr, "ovl-filemap.json", {}, R"({"ts":2})", [&](auto error) { result = error; });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, FileStorageError::fileIO);
  EXPECT_TRUE(log.contains("Database Error: database or disk is full"));
  EXPECT_FALSE(storage.fileExists("b/b.js"));
  // The map keeps version 1 because the import did not complete.
  EXPECT_EQ(storage.contents("ovl-filemap.json").value_or("<none>"), R"({"ts":1})");
}

}  // namespace
}  // namespace atelier::test

namespace atelier::test {
namespace {

// Flips a byte of the checksum in the local header of the archive's n-th
// entry (from 0): that entry no longer opens, the others do.
void damageEntry(const fs::path& archive, int n) {
  std::string bytes = readFileContents(archive).value();
  size_t at = 0;
  // Finds the (n+1)-th local header signature, starting each search four bytes past the previous
  // match.
  for (int i = 0; i <= n; ++i) at = bytes.find(std::string("PK\x03\x04", 4), i == 0 ? 0 : at + 4);
  ASSERT_NE(at, std::string::npos);
  // Offset 14 of a ZIP local file header is the CRC-32; changing one of its bytes makes that entry
  // fail its check.
  bytes[at + 14] = static_cast<char>(bytes[at + 14] ^ 0x5A);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

// Files go in straight from the archive, a group at a time: a damaged entry
// halfway ends the import, the files before it stay stored, and the new
// version's map is not installed.
TEST_F(DatabaseStorageTest, AnImportEndedHalfwayKeepsTheFilesStoredBeforeIt) {
  ASSERT_TRUE(storage.createFile(R"({"ts":1})", "ovl-filemap.json", true));
  ASSERT_TRUE(storage.createFile("old", "js/gone.js", true));
  auto archive = freshDirectory("halfway") / "update.zip";
  ASSERT_TRUE(writeZip(archive, {{"a/a.json", R"({"a": 1})"}, {"b/b.js", "b"}, {"c/c.js", "c"}, {"d/d.js", "d"}}));
  // The third entry, c/c.js, is the damaged one.
  damageEntry(archive, 2);
  std::vector<double> progress;
  std::optional<std::optional<FileStorageError>> result;
  LogCapture log;
  storage.createDB(archive, [&](double fraction) { progress.push_back(fraction); }, "ovl-filemap.json",
                   {"/js/gone.js"}, R"({"ts":2})", [&](auto error) { result = error; });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, FileStorageError::fileIO);
  EXPECT_THAT(log.texts(), ::testing::Contains(::testing::StartsWith("Unzip error: Damaged archive entry c/c.js")));
  EXPECT_EQ(storage.contents("a/a.json").value_or("<none>"), R"({"a": 1})");
  EXPECT_EQ(row(storage, "a/a.json").compressed, 1);
  EXPECT_EQ(storage.contents("b/b.js").value_or("<none>"), "b");
  EXPECT_FALSE(storage.fileExists("c/c.js"));
  EXPECT_FALSE(storage.fileExists("d/d.js"));
  // The delete list has been applied even though the import fails later.
  EXPECT_FALSE(storage.fileExists("js/gone.js"));
  EXPECT_EQ(storage.contents("ovl-filemap.json").value_or("<none>"), R"({"ts":1})");
  // One progress value is reported for each entry read before the failure: three of four entries,
  // so 0.25, 0.5 and 0.75.
  EXPECT_THAT(progress, ElementsAre(0.25, 0.5, 0.75)) << "the fraction of the archive read";
}

// Inflated bytes are kept for the next read, and every kind of change made
// through the storage is seen by the read after it.
TEST_F(DatabaseStorageTest, KeptBytesNeverOutliveAChange) {
  auto archive = freshDirectory("kept") / "update.zip";
  ASSERT_TRUE(writeZip(archive, {{"a.json", R"({"v": 3})"}}));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> seen;
  };
  for (const auto& c : std::vector<Case>{
           {"a write", [&] { ASSERT_TRUE(storage.createFile(R"({"v": 2})", "a.json", true)); }, R"({"v": 2})"},
           {"an import",
            [&] { storage.createDB(archive, nullptr, "map.json", {}, "{}", [](auto error) { ASSERT_FALSE(error); }); },
            R"({"v": 3})"},
           {"a deletion", [&] { storage.deleteFiles("/a.json"); }, std::nullopt},
           {"emptying", [&] { storage.clearFileTable(); }, std::nullopt},
       }) {
    // Each case first stores version 1 and reads it, so the inflated bytes are held in the cache
    // before the change is made.
    ASSERT_TRUE(storage.createFile(R"({"v": 1})", "a.json", true)) << c.what;
    EXPECT_EQ(storage.contents("a.json").value_or("<none>"), R"({"v": 1})") << c.what;
    EXPECT_GT(storage.inflatedCache().bytesHeld(), 0u) << c.what;
    c.change();
    auto read = storage.contents("a.json");
    // The read after the change must show the change, or no file, never the held version 1.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.seen) << c.what;
  }
}

TEST(InflatedCache, HoldsAtMostItsBoundLeastRecentlyReadGoingFirst) {
  // The cache is bounded at 100 bytes in total.
  InflatedCache cache(100);
  auto bytes = [](size_t size) { return std::make_shared<const std::string>(size, 'x'); };
  // Four 25-byte entries fill it to exactly 100.
  for (const char* path : {"a", "b", "c", "d"}) cache.insert(path, bytes(25), cache.generation());
  EXPECT_EQ(cache.bytesHeld(), 100u);
  EXPECT_TRUE(cache.find("a"));  // now the most recent
  // Adding 20 would make 120, so b, the least recently read, is evicted and 95 bytes remain.
  cache.insert("e", bytes(20), cache.generation());
  EXPECT_EQ(cache.bytesHeld(), 95u);
  EXPECT_FALSE(cache.find("b")) << "the least recently read went";
  for (const char* path : {"a", "c", "d", "e"}) EXPECT_TRUE(cache.find(path)) << path;
  // The 26-byte entry is not kept even though evicting others could make room for it.
  cache.insert("big", bytes(26), cache.generation());
  EXPECT_FALSE(cache.find("big")) << "one file may not push out most of the others";
  // A read that started before a change may not bring back what it read.
  auto before = cache.generation();
  cache.invalidate();
  EXPECT_EQ(cache.bytesHeld(), 0u);
  // The insert carries the generation from before invalidate, so it is dropped.
  cache.insert("a", bytes(10), before);
  EXPECT_FALSE(cache.find("a"));
}

}  // namespace
}  // namespace atelier::test
