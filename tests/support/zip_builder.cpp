/*
 * Writes ZIP archives for tests with minizip. writeZip adds deflated entries and can mark the last
 * one as a symbolic link; writeZipDeclaring then adds one stored entry whose headers claim a
 * chosen unpacked size. Both go through addEntries and succeed only if every entry was added and
 * the archive closed.
 */
#include "support/zip_builder.h"

#include <minizip/zip.h>
#include <sys/stat.h>

namespace atelier::test {

namespace {

bool addEntries(zipFile zip, const std::vector<std::pair<std::string, std::string>>& entries, bool symlinkLast) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, content] = entries[i];
    zip_fileinfo info{};
    // The Unix mode sits in the high 16 bits of the external attributes; S_IFLNK marks the entry
    // as a link whose content is its target.
    if (symlinkLast && i + 1 == entries.size()) info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
    // Made on Unix (3), so the attributes above are read as Unix modes.
    if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                3 << 8, 0, 0) != ZIP_OK) {
      // Entries before the failing one stay in the archive; the caller still closes it and reports
      // failure.
      return false;
    }
    // Entries with no content, such as folders, get no data written.
    if (!content.empty()) zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(zip);
  }
  return true;
}

}  // namespace

bool writeZip(const std::filesystem::path& archive, const std::vector<std::pair<std::string, std::string>>& entries,
              bool symlinkLast) {
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool added = addEntries(zip, entries, symlinkLast);
  // The archive is closed even when adding failed, so the handle is released either way.
  return zipClose(zip, nullptr) == ZIP_OK && added;
}

bool writeZipDeclaring(const std::filesystem::path& archive,
                       const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name,
                       const std::string& content, uint64_t declaredSize) {
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  // Method 0 with raw set stores the bytes unchanged; closing raw then writes declaredSize as the
  // unpacked size with the CRC-32 of the real content. Ten real bytes can thus claim four
  // gigabytes.
  zip_fileinfo info{};
  // Stored raw: the bytes go in as they are, and closing writes whatever size it is told.
  bool added = addEntries(zip, entries, false) &&
               zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0) == ZIP_OK &&
               zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK &&
               zipCloseFileInZipRaw64(zip, declaredSize,
                                      crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                            static_cast<uInt>(content.size()))) == ZIP_OK;
  return zipClose(zip, nullptr) == ZIP_OK && added;
}

}  // namespace atelier::test
