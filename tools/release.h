#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace atelier::tools {

// Reads one file of a release piece by piece. One thread at a time.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Up to capacity bytes; 0 at the end.
  virtual std::expected<size_t, std::string> read(char* into, size_t capacity) = 0;
};

// One published version of the web application: the file map as served and
// what the archive of missing files needs of each file (size and CRC-32 are
// known up front, so the archive's length is). Immutable once made; any thread.
class Release {
 public:
  struct File {
    uint64_t size = 0;
    uint32_t crc32 = 0;
    int64_t ts = 0;
  };

  virtual ~Release() = default;
  const std::string& fileMap() const { return fileMap_; }
  // A strong entity tag of the map, quoted: the same map gives the same tag on every copy.
  const std::string& etag() const { return etag_; }
  const File* find(const std::string& path) const;
  size_t fileCount() const { return files_.size(); }
  virtual std::expected<std::unique_ptr<FileReader>, std::string> open(const std::string& path) const = 0;

 protected:
  void setFileMap(std::string map);
  std::unordered_map<std::string, File> files_;

 private:
  std::string fileMap_, etag_;
};

// The CRC-32 of bytes, continuing from an earlier value.
uint32_t crc32Of(std::string_view bytes, uint32_t crc = 0);

// A reader over bytes in memory.
class MemoryReader : public FileReader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<size_t, std::string> read(char* into, size_t capacity) override;

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

}  // namespace atelier::tools
