/*
 * Copies every file listed in a release's map into folder/files/<path>, each through an atomic
 * write fed by the release's own reader, then writes the map bytes beside them. A failure stops
 * the export at that file, and files already written stay. The count returned is of files copied,
 * not bytes.
 */
#include "static_export.h"

#include "core/atomic_file_writer.h"
#include "updates/ovl_filemap.h"

#include <unistd.h>

#include <cerrno>

namespace atelier::tools {
namespace fs = std::filesystem;

std::expected<size_t, std::string> exportRelease(const Release& release, const fs::path& folder,
                                                 const std::string& mapName) {
  auto map = OVLFilemap::decode(release.fileMap());
  if (!map) return std::unexpected(std::string("the release's map does not decode"));
  size_t written = 0;
  // A map with no files list copies nothing but still writes the map.
  for (const auto& file : map->files.value_or(std::vector<OVLFilemap::File>{})) {
    // Map paths are relative and never climb: the release only lists files below its root.
    fs::path relative(file.path);
    if (relative.is_absolute() || file.path.find("..") != std::string::npos) {
      return std::unexpected("refusing the path " + file.path);
    }
    auto target = folder / "files" / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + target.parent_path().string() + ": " + ec.message());
    auto reader = release.open(file.path);
    if (!reader) return std::unexpected(reader.error());
    // The callback can only return an error_code, so the reader's message is kept here and
    // preferred over io_error in the answer.
    std::string failure;
    auto done = writeFileAtomicallyWith(target, [&](int fd) -> std::error_code {
      char piece[1 << 16];
      for (;;) {
        auto got = (*reader)->read(piece, sizeof piece);
        if (!got) {
          failure = got.error();
          return std::make_error_code(std::errc::io_error);
        }
        if (*got == 0) return {};
        // write may take fewer bytes than asked; the loop goes on from where it stopped.
        for (size_t sent = 0; sent < *got;) {
          auto put = ::write(fd, piece + sent, *got - sent);
          if (put < 0) return std::error_code(errno, std::generic_category());
          sent += static_cast<size_t>(put);
        }
      }
    });
    if (!done) return std::unexpected("cannot write " + target.string() + ": " + (failure.empty() ? done.error().message() : failure));
    ++written;
  }
  // The map last: a host serving the folder never lists a file it does not hold yet.
  std::error_code ec;
  // Needed when no file was copied, since only the copies create the folder.
  fs::create_directories(folder, ec);
  if (auto done = writeFileAtomically(folder / mapName, release.fileMap()); !done) {
    return std::unexpected("cannot write the map: " + done.error().message());
  }
  return written;
}

}  // namespace atelier::tools
