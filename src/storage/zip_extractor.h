#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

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
  // The first file entry whose declared unpacked size (from the archive's
  // directory; no entry's data is read) is beyond what `sizeLimit` allows for
  // its name, described for a log line; nothing when every entry fits, or
  // when the directory cannot be read (unpacking reports that).
  static std::optional<std::string> entryBeyond(const std::filesystem::path& archive,
                                                const std::function<uint64_t(std::string_view name)>& sizeLimit);

 private:
  std::expected<void, std::string> checkSize(void* zip, const std::filesystem::path& archive,
                                             const std::filesystem::path& destination) const;
  std::expected<void, std::string> extractEntries(void* zip, const std::filesystem::path& destination,
                                                  const Progress& progress) const;

  Limits limits_;
};

}  // namespace atelier
