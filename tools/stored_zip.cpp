/*
 * Computes every offset and size of a stored ZIP from the entry list alone, then renders its
 * records one at a time. The constructor lays out, for each entry, its local header, name,
 * optional ZIP64 extra and data. These are followed by the central directory, then the ZIP64 end
 * record and locator when needed, then the end record. localHeader, centralRecord and endRecords
 * must emit exactly the byte counts it summed, or totalSize stops matching the archive. All
 * numbers are little-endian.
 */
#include "stored_zip.h"

#include <ctime>

namespace atelier::tools {
namespace {

// A value at or above these fills its field with all ones and, where ZIP64 allows, goes in full
// into an extra field.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;
constexpr uint16_t kVersionStored = 10, kVersionZip64 = 45;
// Upper byte 3 names Unix as the maker, so the external attributes hold a Unix mode.
constexpr uint16_t kMadeByUnix = (3 << 8) | kVersionZip64;
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr size_t kLocalFixed = 30, kCentralFixed = 46, kZip64EndSize = 56, kZip64LocatorSize = 20, kEndSize = 22;

void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value & 0xFFFF));
  put16(out, static_cast<uint16_t>(value >> 16));
}
void put64(std::string& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value & kMax32));
  put32(out, static_cast<uint32_t>(value >> 32));
}
uint32_t clamp32(uint64_t value) { return value >= kMax32 ? kMax32 : static_cast<uint32_t>(value); }

// A size of exactly 0xFFFFFFFF also needs ZIP64, since that value marks the field as moved.
bool needsZip64(const StoredZipLayout::Entry& entry) { return entry.size >= kMax32; }

uint16_t flagsFor(const std::string& name) {
  for (unsigned char c : name) {
    if (c >= 0x80) return kUtf8Names;
  }
  return 0;
}

// MS-DOS date and time of the second, in UTC.
std::pair<uint16_t, uint16_t> dosTimeDate(int64_t seconds) {
  constexpr int64_t k1980 = 315532800;
  std::time_t clamped = static_cast<std::time_t>(seconds < k1980 ? k1980 : seconds);
  std::tm parts{};
  gmtime_r(&clamped, &parts);
  // Seven bits of years from 1980 reach 2107 at most.
  if (parts.tm_year + 1900 > 2107) return {0xBF7D, 0xFF9F};  // the last representable second
  // Seconds are kept in two-second steps: 13:45:31 gives (13 << 11) | (45 << 5) | 15.
  auto time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
  auto date = static_cast<uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
  return {time, date};
}

size_t localExtraSize(const StoredZipLayout::Entry& entry) { return needsZip64(entry) ? 4 + 16 : 0; }
// Holds both sizes when the entry needs them and the offset when it reaches 32 bits. A small file
// at offset 5 GiB gets 4 + 8 = 12 bytes.
size_t centralExtraSize(const StoredZipLayout::Entry& entry, uint64_t offset) {
  size_t fields = (needsZip64(entry) ? 2 : 0) + (offset >= kMax32 ? 1 : 0);
  return fields ? 4 + 8 * fields : 0;
}

}  // namespace

StoredZipLayout::StoredZipLayout(std::vector<Entry> entries) : entries_(std::move(entries)) {
  uint64_t offset = 0;
  offsets_.reserve(entries_.size());
  for (const auto& entry : entries_) {
    offsets_.push_back(offset);
    // For example, an entry "a.txt" of 100 bytes without ZIP64 takes 30 + 5 + 0 + 100 = 135 bytes,
    // so the next local header starts 135 bytes later.
    offset += kLocalFixed + entry.name.size() + localExtraSize(entry) + entry.size;
  }
  centralOffset_ = offset;
  for (size_t i = 0; i < entries_.size(); ++i) {
    centralSize_ += kCentralFixed + entries_[i].name.size() + centralExtraSize(entries_[i], offsets_[i]);
  }
  // The count field is 16 bits, so 65535 entries or more need the ZIP64 end.
  zip64End_ = entries_.size() >= kMax16 || centralSize_ >= kMax32 || centralOffset_ >= kMax32;
  totalSize_ = centralOffset_ + centralSize_ + (zip64End_ ? kZip64EndSize + kZip64LocatorSize : 0) + kEndSize;
}

std::string StoredZipLayout::localHeader(size_t index) const {
  const auto& entry = entries_[index];
  auto [time, date] = dosTimeDate(entry.modified);
  bool zip64 = needsZip64(entry);
  std::string out;
  out.reserve(kLocalFixed + entry.name.size() + localExtraSize(entry));
  put32(out, 0x04034b50);
  put16(out, zip64 ? kVersionZip64 : kVersionStored);
  put16(out, flagsFor(entry.name));
  put16(out, 0);  // stored
  put16(out, time);
  put16(out, date);
  put32(out, entry.crc32);
  put32(out, clamp32(entry.size));
  put32(out, clamp32(entry.size));
  put16(out, static_cast<uint16_t>(entry.name.size()));
  put16(out, static_cast<uint16_t>(localExtraSize(entry)));
  out += entry.name;
  if (zip64) {
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, entry.size);
    put64(out, entry.size);
  }
  return out;
}

std::string StoredZipLayout::centralRecord(size_t index) const {
  const auto& entry = entries_[index];
  uint64_t offset = offsets_[index];
  auto [time, date] = dosTimeDate(entry.modified);
  size_t extra = centralExtraSize(entry, offset);
  std::string out;
  out.reserve(kCentralFixed + entry.name.size() + extra);
  put32(out, 0x02014b50);
  put16(out, kMadeByUnix);
  put16(out, extra ? kVersionZip64 : kVersionStored);
  put16(out, flagsFor(entry.name));
  put16(out, 0);
  put16(out, time);
  put16(out, date);
  put32(out, entry.crc32);
  put32(out, clamp32(entry.size));
  put32(out, clamp32(entry.size));
  put16(out, static_cast<uint16_t>(entry.name.size()));
  put16(out, static_cast<uint16_t>(extra));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  // External attributes carry the Unix mode in their upper 16 bits.
  put32(out, 0100644u << 16);  // a regular file, rw-r--r--
  put32(out, clamp32(offset));
  out += entry.name;
  if (extra) {
    put16(out, 0x0001);
    // Only the fields that overflowed are present, in this fixed order: sizes before offset.
    put16(out, static_cast<uint16_t>(extra - 4));
    if (needsZip64(entry)) {
      put64(out, entry.size);
      put64(out, entry.size);
    }
    if (offset >= kMax32) put64(out, offset);
  }
  return out;
}

std::string StoredZipLayout::endRecords() const {
  std::string out;
  if (zip64End_) {
    uint64_t zip64EndOffset = centralOffset_ + centralSize_;
    put32(out, 0x06064b50);
    // The record's size counts neither its signature nor this field, which are 12 bytes together.
    put64(out, kZip64EndSize - 12);
    put16(out, kMadeByUnix);
    put16(out, kVersionZip64);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries_.size());
    put64(out, entries_.size());
    put64(out, centralSize_);
    put64(out, centralOffset_);
    // The locator gives where the ZIP64 end record starts, right after the central directory;
    // total disks is 1.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, zip64EndOffset);
    put32(out, 1);
  }
  auto count = static_cast<uint16_t>(entries_.size() >= kMax16 ? kMax16 : entries_.size());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, clamp32(centralSize_));
  put32(out, clamp32(centralOffset_));
  put16(out, 0);
  return out;
}

}  // namespace atelier::tools
