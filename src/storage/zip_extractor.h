#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// The entry a ZipExtractor walk stands on; valid only inside the sink call,
// on the walk's thread.
class ZipEntry {
 public:
  ZipEntry(void* zip, std::string name, uint64_t declaredSize, bool isFolder)
      : zip_(zip), name_(std::move(name)), declaredSize_(declaredSize), isFolder_(isFolder) {}
  // Relative, without "." or empty components ("a//./b" is "a/b").
  const std::string& name() const { return name_; }
  bool isFolder() const { return isFolder_; }
  // The size the archive's directory gives; the bytes never exceed it.
  uint64_t declaredSize() const { return declaredSize_; }
  // Appends the entry's bytes; a damaged entry (checksum, more bytes than
  // declared) fails. Once per entry.
  std::expected<void, std::string> readInto(std::string& out) const;
  // The same into a file descriptor, a piece at a time.
  std::expected<void, std::string> copyTo(int fd) const;

 private:
  std::expected<void, std::string> read(const std::function<bool(const char*, size_t)>& consume) const;
  void* zip_;
  std::string name_;
  uint64_t declaredSize_;
  bool isFolder_;
};

// Unpacks a ZIP archive into a folder. Entries that would land outside it
// (absolute paths, "..", symbolic links) or whose names no folder can hold
// are logged and skipped. Archives with too many entries, or that would
// unpack to more than the free space or (beyond expansionAllowance bytes) more
// than maxExpansion times their own size, are refused before anything is
// written. On failure a destination folder that the call created is removed
// again. Runs on the caller's thread.
class ZipExtractor {
 public:
  using Progress = std::function<void(double fraction)>;
  using EntrySink = std::function<std::expected<void, std::string>(const ZipEntry& entry)>;
  struct Limits {
    uint64_t maxEntries = 100'000;
    uint64_t maxExpansion = 100;
    // Up to this many bytes any ratio is fine: a small archive of a blank
    // picture or repetitive text compresses far beyond maxExpansion.
    uint64_t expansionAllowance = uint64_t{1} << 30;
    // Bytes free on the file system of a folder; statvfs when not given.
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeSpace;
  };

  ZipExtractor() = default;
  explicit ZipExtractor(Limits limits) : limits_(std::move(limits)) {}
  virtual ~ZipExtractor() = default;
  virtual std::expected<void, std::string> unzipFile(const std::filesystem::path& archive,
                                                     const std::filesystem::path& destination,
                                                     const Progress& progress) const;
  // Walks the archive's entries in order after the checks above (space on
  // the file system of `spaceFolder`), unsafe ones logged and skipped; the
  // progress is the fraction of entries walked. The first failure of the
  // sink ends the walk and is the result. Nothing is written here.
  std::expected<void, std::string> forEachEntry(const std::filesystem::path& archive,
                                                const std::filesystem::path& spaceFolder, const Progress& progress,
                                                const EntrySink& sink) const;
  // The first file entry whose declared unpacked size (from the archive's
  // directory; no entry's data is read) is beyond what `sizeLimit` allows for
  // its name, described for a log line; nothing when every entry fits, or
  // when the directory cannot be read (unpacking reports that).
  static std::optional<std::string> entryBeyond(const std::filesystem::path& archive,
                                                const std::function<uint64_t(std::string_view name)>& sizeLimit);

 private:
  std::expected<void, std::string> checkSize(void* zip, const std::filesystem::path& archive,
                                             const std::filesystem::path& destination) const;
  std::expected<void, std::string> walk(void* zip, const Progress& progress, const EntrySink& sink) const;

  Limits limits_;
};

}  // namespace atelier
