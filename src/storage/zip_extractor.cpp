/*
 * Reads ZIP archives with minizip in two passes. First, checkSize walks the central directory to
 * bound the entry count and compare the total unpacked size with the archive size and the free
 * space. Then walk visits each entry, skips names that fail isSafeName and symbolic links, and
 * hands the rest to a sink as ZipEntry objects. unzipFile's sink writes entries under a
 * destination directory, while forEachEntry lets the caller consume them. A ZipEntry reads
 * whatever entry the archive is currently positioned on, so it is meant for use inside the sink
 * call that received it.
 */
#include "storage/zip_extractor.h"

#include "core/confined_open.h"
#include "core/file_descriptor.h"
#include "core/file_io.h"
#include "core/logging.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "File Transfer/ZipExtractor";
constexpr const char* kFunction = "unzipFile(at:to:progress:completion:)";

// A high "version made by" byte of 3 marks Unix; only then are the upper 16 bits read as a mode,
// so entries from other systems are never treated as links.
bool isSymbolicLink(const unz_file_info64& info) {
  // Unix attributes live in the high half of the external attributes.
  uint32_t mode = static_cast<uint32_t>(info.external_fa >> 16);
  return (info.version >> 8) == 3 && S_ISLNK(mode);
}

// A relative name that a folder here can hold, below the destination.
bool isSafeName(std::string_view entry) {
  // Besides the whole-name checks, each '/'-separated component must fit NAME_MAX, so one overlong
  // folder name fails the entry even when the full path fits PATH_MAX.
  if (entry.empty() || entry.size() >= PATH_MAX || entry.front() == '/' ||
      entry.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos || hasParentReference(entry)) {
    return false;
  }
  for (size_t start = 0; start < entry.size();) {
    auto end = std::min(entry.find('/', start), entry.size());
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

// A name can be 64 KB long: logs show its start.
std::string shownName(std::string_view entry) {
  constexpr size_t kShown = 256;
  if (entry.size() <= kShown) return std::string(entry);
  return std::string(entry.substr(0, kShown)) + "… (" + std::to_string(entry.size()) + " bytes)";
}

// The entry's name, read into a buffer of its own length.
std::optional<std::string> currentName(void* zip, unz_file_info64& info) {
  // The first call learns only size_filename; the second reads the name into a buffer one byte
  // longer, which leaves room for a terminating NUL.
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::nullopt;
  std::vector<char> name(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return std::nullopt;
  }
  // The length comes from size_filename rather than the first NUL, so a name containing a zero
  // byte keeps its full length and isSafeName refuses it.
  return std::string(name.data(), info.size_filename);
}

std::optional<uint64_t> statvfsFreeSpace(const fs::path& folder) {
  // The destination may not exist yet: its nearest existing ancestor counts.
  auto existing = folder;
  std::error_code ec;
  // Climbs to the nearest existing ancestor. It stops at the root, whose parent is itself, or at
  // an empty relative path, which is then measured as ".".
  while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  struct statvfs info {};
  if (::statvfs(existing.empty() ? "." : existing.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts blocks available to unprivileged users, in units of f_frsize.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// "a//./b/" as "a/b": the path a folder would give the entry.
std::string cleanName(std::string_view entry) {
  std::string name;
  // Runs until start passes the size, so the last part is seen too. Example: "a//./b/" splits into
  // "a", "", ".", "b" and "", and keeps "a/b".
  for (size_t start = 0; start <= entry.size();) {
    auto end = std::min(entry.find('/', start), entry.size());
    auto part = entry.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!name.empty()) name += '/';
      name += part;
    }
    start = end + 1;
  }
  return name;
}

// Saturating at UINT64_MAX keeps a huge declared total from wrapping around to a small number that
// would pass the checks.
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
uint64_t saturatingMultiply(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

}  // namespace

std::expected<void, std::string> ZipExtractor::unzipFile(const fs::path& archive, const fs::path& destination,
                                                         const Progress& progress) const {
  std::unique_ptr<void, decltype(&unzClose)> zip(unzOpen64(archive.c_str()), &unzClose);
  if (!zip) return std::unexpected("Not a readable ZIP archive: " + archive.string());
  if (auto fits = checkSize(zip.get(), archive, destination); !fits) return fits;

  std::error_code ec;
  // Recorded before creating, so a failure removes only a destination this call made; a folder
  // that already existed keeps whatever was written into it.
  bool created = !fs::exists(destination, ec);
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected("Cannot create " + destination.string() + ": " + ec.message());
  auto result = walk(zip.get(), progress, [&](const ZipEntry& entry) -> std::expected<void, std::string> {
    auto target = destination / entry.name();
    std::error_code ignored;
    if (entry.isFolder()) {
      fs::create_directories(target, ignored);
      return {};
    }
    fs::create_directories(target.parent_path(), ignored);
    // O_NOFOLLOW makes the open fail when the final component is a symbolic link; O_TRUNC empties
    // a file left from an earlier extraction.
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.get() < 0) return std::unexpected("Cannot write " + target.string() + ": " + std::strerror(errno));
    if (auto copied = entry.copyTo(out.get()); !copied) return copied;
    // close() can report a deferred write error, so it is checked separately from the copy.
    if (!out.close()) return std::unexpected("Cannot write " + target.string() + ": " + std::strerror(errno));
    return {};
  });
  // Half an archive is of no use to anybody.
  if (!result && created) fs::remove_all(destination, ec);
  return result;
}

std::expected<void, std::string> ZipExtractor::forEachEntry(const fs::path& archive, const fs::path& spaceFolder,
                                                            const Progress& progress, const EntrySink& sink) const {
  std::unique_ptr<void, decltype(&unzClose)> zip(unzOpen64(archive.c_str()), &unzClose);
  if (!zip) return std::unexpected("Not a readable ZIP archive: " + archive.string());
  if (auto fits = checkSize(zip.get(), archive, spaceFolder); !fits) return fits;
  return walk(zip.get(), progress, sink);
}

// Nothing is decompressed: sizes declared in the central directory are compared with
// sizeLimit(name) for each non-folder entry. An unreadable archive or entry name gives nullopt,
// the same answer as "no entry too large".
std::optional<std::string> ZipExtractor::entryBeyond(const fs::path& archive,
                                                     const std::function<uint64_t(std::string_view name)>& sizeLimit) {
  std::unique_ptr<void, decltype(&unzClose)> zip(unzOpen64(archive.c_str()), &unzClose);
  if (!zip) return std::nullopt;
  for (int result = unzGoToFirstFile(zip.get()); result == UNZ_OK; result = unzGoToNextFile(zip.get())) {
    unz_file_info64 info{};
    auto entry = currentName(zip.get(), info);
    if (!entry) return std::nullopt;
    if (entry->ends_with('/')) continue;  // a folder
    if (auto limit = sizeLimit(*entry); info.uncompressed_size > limit) {
      return "The archive entry " + shownName(*entry) + " declares " + std::to_string(info.uncompressed_size) +
             " bytes, more than the " + std::to_string(limit) + " it may hold";
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> ZipExtractor::checkSize(void* zip, const fs::path& archive,
                                                         const fs::path& destination) const {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return std::unexpected("Unreadable ZIP directory");
  // The count in the end record is checked first, and the entries are counted again during the
  // walk, because the two can disagree.
  if (global.number_entry > limits_.maxEntries) {
    return std::unexpected("Too many entries in the archive: " + std::to_string(global.number_entry));
  }
  // The central directory's sizes: the reader never gives more than an entry declares.
  uint64_t entries = 0;
  uint64_t unpacked = 0;
  int result = unzGoToFirstFile(zip);
  for (; result == UNZ_OK; result = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (++entries > limits_.maxEntries) {
      return std::unexpected("Too many entries in the archive: more than " + std::to_string(limits_.maxEntries));
    }
    unpacked = saturatingAdd(unpacked, info.uncompressed_size);
  }
  if (result != UNZ_END_OF_LIST_OF_FILE) return std::unexpected("Unreadable ZIP directory");

  std::error_code ec;
  auto archiveSize = fs::file_size(archive, ec);
  if (ec) return std::unexpected("Unreadable archive size: " + ec.message());
  // Both limits must be exceeded. Example: with a 1 MB allowance and maxExpansion 100, a 10 KB
  // archive unpacking to 900 KB passes, and a 1 MB archive unpacking to 500 MB fails.
  if (unpacked > limits_.expansionAllowance && unpacked > saturatingMultiply(archiveSize, limits_.maxExpansion)) {
    return std::unexpected("The archive would unpack to " + std::to_string(unpacked) + " bytes, more than " +
                           std::to_string(limits_.maxExpansion) + " times its size");
  }
  // A freeSpace callback in the limits replaces the statvfs query; when free space is unknown,
  // this check is skipped.
  auto free = limits_.freeSpace ? limits_.freeSpace(destination) : statvfsFreeSpace(destination);
  if (free && unpacked > *free) {
    return std::unexpected("The archive would unpack to " + std::to_string(unpacked) + " bytes, more than the " +
                           std::to_string(*free) + " bytes free");
  }
  return {};
}

std::expected<void, std::string> ZipExtractor::walk(void* zip, const Progress& progress,
                                                    const EntrySink& sink) const {
  unz_global_info64 global{};
  // number_entry only feeds the progress fraction; if it reads as 0, progress is not reported.
  unzGetGlobalInfo64(zip, &global);
  uint64_t done = 0;
  for (int result = unzGoToFirstFile(zip); result == UNZ_OK; result = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    auto entry = currentName(zip, info);
    if (!entry) return std::unexpected("Unreadable ZIP entry");
    // Counted before the skip checks, so progress still reaches 1.0 when the last entries are
    // skipped.
    ++done;
    if (progress && global.number_entry > 0) {
      progress(static_cast<double>(done) / static_cast<double>(global.number_entry));
    }
    // A skipped entry is only logged and the walk continues; only an error from the sink ends it.
    if (!isSafeName(*entry) || isSymbolicLink(info)) {
      logError(kSource, kFunction, "Skipped an unsafe archive entry: " + shownName(*entry));
      continue;
    }
    auto name = cleanName(*entry);
    if (name.empty()) continue;  // "./" and the like: the destination itself
    // The trailing '/' of the raw name marks a folder, since cleanName has already removed it from
    // name.
    if (auto taken = sink(ZipEntry(zip, std::move(name), info.uncompressed_size, entry->back() == '/')); !taken) {
      return taken;
    }
  }
  return {};
}

// Reading stops as soon as the running total exceeds declaredSize_, before consume sees that
// piece, so consume never receives more than the declared size.
std::expected<void, std::string> ZipEntry::read(const std::function<bool(const char*, size_t)>& consume) const {
  if (unzOpenCurrentFile(zip_) != UNZ_OK) return std::unexpected("Cannot open the entry " + name_);
  // Pieces that stay in the processor cache: a megabyte was slower.
  static thread_local std::vector<char> buffer(64 * 1024);
  uint64_t total = 0;
  int n;
  bool consumed = true;
  while ((n = unzReadCurrentFile(zip_, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    total += static_cast<uint64_t>(n);
    if (total > declaredSize_) break;
    if (!(consumed = consume(buffer.data(), static_cast<size_t>(n)))) break;
  }
  // Runs even after consume fails, so the current file is closed before the walk moves to the next
  // entry.
  int closed = unzCloseCurrentFile(zip_);  // also checks the CRC
  if (!consumed) return std::unexpected("Cannot write the entry " + name_ + ": " + std::strerror(errno));
  // n < 0 is a decompression error; a CRC mismatch shows up only in closed.
  if (n < 0 || total > declaredSize_ || closed != UNZ_OK) return std::unexpected("Damaged archive entry " + name_);
  return {};
}

std::expected<void, std::string> ZipEntry::readInto(std::string& out) const {
  // The declared size is bounded by the caller before anything is read.
  out.reserve(out.size() + static_cast<size_t>(declaredSize_));
  return read([&](const char* bytes, size_t size) {
    out.append(bytes, size);
    return true;
  });
}

std::expected<void, std::string> ZipEntry::copyTo(int fd) const {
  // consume returns true to keep reading, so writeAll's result is inverted.
  return read([fd](const char* bytes, size_t size) { return !writeAll(fd, std::string_view(bytes, size)); });
}

}  // namespace atelier
