#pragma once

#include "storage/database_storage.h"
#include "storage/zip_extractor.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace atelier {

// The files of an update archive written into the database straight from
// the archive (nothing is unpacked to disk), fed one entry at a time. Files
// go in transactions of up to kFilesPerCommit files or kCommitInterval,
// whichever comes first: a process that dies mid-import keeps every group
// committed before, and whole files only. Runs on the thread that holds `db`.
class ArchiveImport {
 public:
  static constexpr size_t kFilesPerCommit = 256;
  static constexpr std::chrono::milliseconds kCommitInterval{250};
  // Larger entries go through a nameless scratch file, not memory.
  static constexpr uint64_t kInMemoryEntry = 16 << 20;

  struct Hooks {
    // Once, before the first entry (or at finish() for an empty archive).
    std::function<void(SqliteDatabase::Connection&)> beforeFirstEntry;
    // After each committed group.
    std::function<void()> committed;
  };
  ArchiveImport(const DatabaseStorage& storage, SqliteDatabase::Connection& db, Hooks hooks)
      : storage_(storage), db_(db), hooks_(std::move(hooks)) {}
  ArchiveImport(const ArchiveImport&) = delete;
  ArchiveImport& operator=(const ArchiveImport&) = delete;

  // Stores a regular, visible file under its name; folders and hidden files
  // are passed over. A file that cannot be stored fails (storeFailure()
  // says why); the group stays open for finish().
  std::expected<void, std::string> take(const ZipEntry& entry);
  bool started() const { return started_; }
  // Commits what is stored; false when the commit fails.
  bool finish();
  // The folders that directly hold an imported file.
  std::set<std::string> takeCheckedDirs() { return std::move(checkedDirs_); }
  const std::optional<std::string>& storeFailure() const { return storeFailure_; }

 private:
  bool store(const ZipEntry& entry, const std::string& key);
  bool commitGroup();

  const DatabaseStorage& storage_;
  SqliteDatabase::Connection& db_;
  Hooks hooks_;
  bool started_ = false;
  bool inGroup_ = false;
  size_t groupFiles_ = 0;
  std::chrono::steady_clock::time_point groupStarted_;
  Deflater deflater_{5};
  FileDeflater fileDeflater_{5};
  std::string buffer_;
  std::set<std::string> checkedDirs_;
  std::optional<std::string> storeFailure_;
};

}  // namespace atelier
