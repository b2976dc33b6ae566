/*
 * Holds the shared release bookkeeping: path lookup, the map and its quoted tag kept together by
 * setFileMap, a CRC-32 over any length, and an in-memory reader.
 */
#include "release.h"

#include "core/hashing.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace atelier::tools {

const Release::File* Release::find(const std::string& path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

void Release::setFileMap(std::string map) {
  etag_ = "\"" + hashedKey(map) + "\"";
  fileMap_ = std::move(map);
}

uint32_t crc32Of(std::string_view bytes, uint32_t crc) {
  while (!bytes.empty()) {
    // zlib takes a uInt length, so large inputs go in 1 GiB pieces, each one continuing the
    // previous CRC.
    auto piece = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), piece));
    bytes.remove_prefix(piece);
  }
  return crc;
}

std::expected<size_t, std::string> MemoryReader::read(char* into, size_t capacity) {
  size_t count = std::min(capacity, bytes_.size() - offset_);
  std::memcpy(into, bytes_.data() + offset_, count);
  offset_ += count;
  return count;
}

}  // namespace atelier::tools
