#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// zlib-wrapped deflate, as the bundle databases store JSON files.
std::optional<std::string> deflateData(std::string_view data, int level = 5);
std::optional<std::string> inflateData(std::string_view data);

// Inflation with one zlib state kept from call to call: setting up and
// freeing it cost more than inflating a small file. One thread at a time.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // `expectedSize` only sizes the first allocation.
  std::optional<std::string> inflate(std::string_view data, size_t expectedSize = 0);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// Deflation of bytes in memory with one zlib state kept from call to call.
// One thread at a time.
class Deflater {
 public:
  explicit Deflater(int level = 5);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  // The compressed bytes, valid until the next call; nothing if the
  // compressor cannot be set up or fails.
  std::optional<std::string_view> deflate(std::string_view data);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// The same format from one file into another, a piece at a time, so a file
// of any size compresses in little memory. One instance compresses any number
// of files in turn; one thread at a time.
class FileDeflater {
 public:
  explicit FileDeflater(int level = 5);
  ~FileDeflater();
  FileDeflater(const FileDeflater&) = delete;
  FileDeflater& operator=(const FileDeflater&) = delete;

  // Reads `input` from its current offset to its end and appends the
  // compressed bytes to `output`; answers how many it wrote.
  std::expected<uint64_t, std::string> deflate(int input, int output);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace atelier
