/*
 * Fills a bundle storage with 4000 old files and builds a zip holding a new copy of each. It then
 * spawns a separate import process and kills it with SIGKILL as soon as a read-only connection
 * sees the first new copy committed, or reaps it if it has already exited. After that it reopens
 * the storage and runs SQLite's integrity check. It then asserts that every file reads back whole
 * as either its old text or its new text.
 */
#include "storage/bundle_storages.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace atelier::test {
namespace {
namespace fs = std::filesystem;

std::string pathOf(int i) { return "f/" + std::to_string(i) + ".txt"; }
std::string oldCopy(int i) { return "old " + std::to_string(i); }
std::string newCopy(int i) { return "new " + std::to_string(i) + " of the update"; }

// Counts the committed new copies: old copies start with "old ", so only rows written by the
// import match the 'new %' pattern.
int64_t newCopies(SqliteDatabase& database) {
  int64_t count = 0;
  database.inDatabase([&](SqliteDatabase::Connection& db) {
    return db.query("SELECT COUNT(*) AS n FROM tbl_file WHERE CAST(data AS TEXT) LIKE 'new %'", {},
                    [&](const SqlRow& row) { count = row.integer("n"); });
  });
  return count;
}

TEST(ImportInterruption, AProcessKilledDuringAnImportLeavesEachFileOldOrNew) {
  constexpr int kFiles = 4000;
  auto folder = freshDirectory("killed");
  {
    UpdatedBundleStorage storage(folder);
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(storage.createFile(oldCopy(i), pathOf(i), true));
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < kFiles; ++i) entries.emplace_back(pathOf(i), newCopy(i));
  auto archive = freshDirectory("killed-archive") / "update.zip";
  ASSERT_TRUE(writeZip(archive, entries));

  // Opened read-only before the child starts, so that this process can see the other process's
  // commits while the import runs.
  auto watcher = SqliteDatabase::open(folder / "update.db", {.readOnly = true});
  ASSERT_TRUE(watcher);
  auto cache = freshDirectory("killed-cache");
  std::vector<std::string> arguments = {ATELIER_IMPORT_CHILD, folder.string(), archive.string(),
                                        ATELIER_TEST_RESOURCES_DIR, cache.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  // posix_spawn reads argv up to a null pointer, so the list needs this terminator.
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  // Killed as soon as the first new copy is committed (or when it is done).
  int status = 0;
  bool exited = false;
  // Polls every millisecond. The assignment inside the condition records whether waitpid already
  // reaped the child, so a finished import is not killed afterwards.
  while (!(exited = waitpid(child, &status, WNOHANG) == child) && newCopies(**watcher) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!exited) {
    ::kill(child, SIGKILL);
    // Blocks until the killed child is reaped, so the database is no longer being written when it
    // is checked.
    waitpid(child, &status, 0);
  }
  auto installed = newCopies(**watcher);
  // Releases the watcher's connection before the storage is reopened for checking.
  watcher->reset();
  std::printf("the import was stopped after %lld of %d files\n", static_cast<long long>(installed), kFiles);

  UpdatedBundleStorage reopened(folder);
  bool intact = false;
  reopened.queue().inDatabase([&](SqliteDatabase::Connection& db) {
    return db.query("PRAGMA integrity_check", {}, [&](const SqlRow& row) { intact = row.text("integrity_check") == "ok"; });
  });
  EXPECT_TRUE(intact);
  for (int i = 0; i < kFiles; ++i) {
    auto data = reopened.contents(pathOf(i));
    ASSERT_TRUE(data) << pathOf(i);
    // A row holding a mix of both texts, or some other text, fails here.
    EXPECT_TRUE(*data == oldCopy(i) || *data == newCopy(i)) << pathOf(i) << ": " << *data;
  }
}

}  // namespace
}  // namespace atelier::test
