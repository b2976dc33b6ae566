/*
 * Writes the files of an update archive into the database one entry at a time. take() begins a
 * transaction group when none is open and hands each visible file to store(). It records the
 * parent folder of nested names and commits through commitGroup() once the group reaches
 * kFilesPerCommit files or has been open kCommitInterval. The beforeFirstEntry hook runs once, on
 * the first take() or in finish() when no entry came, before any group is begun. A failed store
 * leaves the group open for finish(), and storeFailure_ keeps the database's or the scratch file's
 * reason for the caller.
 */
#include "storage/archive_import.h"

#include "core/file_descriptor.h"
#include "core/file_io.h"

#include <unistd.h>

#include <optional>

namespace atelier {
namespace fs = std::filesystem;

std::expected<void, std::string> ArchiveImport::take(const ZipEntry& entry) {
  // Any entry, even a folder or a hidden file, counts as the start, so the hook sees the
  // connection before the first transaction is begun.
  if (!started_) {
    started_ = true;
    if (hooks_.beforeFirstEntry) hooks_.beforeFirstEntry(db_);
  }
  if (entry.isFolder()) return {};
  // Only the last component decides hiddenness: "a/.b" is skipped, while ".cfg/x" is stored
  // because its own name is "x".
  const auto slash = entry.name().rfind('/');
  const auto fileName = slash == std::string::npos ? entry.name() : entry.name().substr(slash + 1);
  if (fileName.starts_with('.')) return {};  // hidden
  // Groups begin lazily, so skipped entries never open a transaction, and the file count and clock
  // restart with each new group.
  if (!inGroup_) {
    if (!db_.begin()) {
      storeFailure_ = db_.lastError();
      return std::unexpected("Cannot begin a transaction");
    }
    inGroup_ = true;
    groupFiles_ = 0;
    groupStarted_ = std::chrono::steady_clock::now();
  }
  // The stored key is the name as the path normalization reads it.
  auto key = DatabaseStorage::normalizedPath(entry.name()).value_or("");
  if (!store(entry, key)) {
    // When store() returned false without setting storeFailure_, the entry's own bytes could not
    // be read, so the archive is reported as damaged.
    if (!storeFailure_) return std::unexpected("Damaged archive entry " + entry.name());
    return std::unexpected("Cannot store " + entry.name());
  }
  // The raw name is tested for a slash so that top-level files add no empty parent; "a/b/c.txt"
  // adds "a/b".
  if (entry.name().find('/') != std::string::npos) checkedDirs_.insert(DatabaseStorage::parentPath(entry.name()));
  // The limits are checked only after a file is stored: the 256th file commits its group, and so
  // does a 10th file stored 250 ms after the group began.
  if (++groupFiles_ >= kFilesPerCommit || std::chrono::steady_clock::now() - groupStarted_ >= kCommitInterval) {
    if (!commitGroup()) return std::unexpected("Cannot commit");
  }
  return {};
}

// Entries declared empty store no row. Entries up to kInMemoryEntry bytes (16 MiB) go through the
// reused buffer_ and writeRow(). Larger ones are streamed from scratch files into a row that is
// reserved at its full size.
bool ArchiveImport::store(const ZipEntry& entry, const std::string& key) {
  if (entry.declaredSize() == 0) return true;  // as createFile: nothing is stored
  if (entry.declaredSize() <= kInMemoryEntry) {
    buffer_.clear();
    if (!entry.readInto(buffer_)) return false;
    // An entry declared non-empty that reads back as empty stores no row either.
    if (buffer_.empty()) return true;
    if (!DatabaseStorage::writeRow(db_, key, buffer_, deflater_)) {
      storeFailure_ = db_.lastError();
      return false;
    }
    return true;
  }
  // Big entries: unpacked into a nameless file beside the database, then
  // compressed (JSON) into a second one, a piece at a time.
  auto folder = storage_.dbURL().parent_path();
  // Setting storeFailure_ here makes take() report "Cannot store" rather than a damaged archive.
  auto scratchFailed = [&](const std::string& error) {
    storeFailure_ = "Cannot hold the entry: " + error;
    return false;
  };
  auto unpackedFd = openUnnamedFile(folder);
  if (!unpackedFd) return scratchFailed(unpackedFd.error());
  FileDescriptor unpacked = std::move(*unpackedFd);
  // A failed copy leaves storeFailure_ unset, so take() calls the entry damaged.
  if (!entry.copyTo(unpacked.get())) return false;
  // The size stored is what was actually written, measured by seeking to the end, not the declared
  // size.
  auto size = static_cast<uint64_t>(::lseek(unpacked.get(), 0, SEEK_END));
  int content = unpacked.get();
  bool compressed = false;
  std::optional<FileDescriptor> deflated;
  if (fs::path(key).extension() == ".json") {
    auto deflatedFd = openUnnamedFile(folder);
    if (!deflatedFd) return scratchFailed(deflatedFd.error());
    deflated = std::move(*deflatedFd);
    ::lseek(unpacked.get(), 0, SEEK_SET);
    // Only a compression that succeeded and produced bytes replaces the content; otherwise the
    // unpacked file is stored as it is.
    if (auto written = fileDeflater_.deflate(unpacked.get(), deflated->get()); written && *written > 0) {
      content = deflated->get();
      size = *written;
      compressed = true;
    }
  }
  // When compressed, the limit is checked against the compressed size, so a JSON file too big
  // unpacked can still fit.
  if (size > storage_.maxDataSize(key)) {
    storeFailure_ = key + " holds " + std::to_string(size) + " bytes, more than a row can hold (" +
                    std::to_string(storage_.maxDataSize(key)) + ")";
    return false;
  }
  if (!DatabaseStorage::writeStreamedRow(db_, key, compressed, content, size)) {
    storeFailure_ = db_.lastError();
    return false;
  }
  return true;
}

bool ArchiveImport::commitGroup() {
  // inGroup_ is cleared before committing, so the next take() begins a new group even when this
  // commit fails; the committed hook runs in both cases.
  inGroup_ = false;
  bool committed = db_.commit();
  if (!committed) storeFailure_ = db_.lastError();
  if (hooks_.committed) hooks_.committed();
  return committed;
}

// This gives an archive with no entries its beforeFirstEntry call, then commits any open group; it
// returns true when no group is open.
bool ArchiveImport::finish() {
  if (!started_) {
    started_ = true;
    if (hooks_.beforeFirstEntry) hooks_.beforeFirstEntry(db_);
  }
  return !inGroup_ || commitGroup();
}

}  // namespace atelier
