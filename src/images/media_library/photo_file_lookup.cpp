#include "images/media_library/photo_file_lookup.h"

#include <fcntl.h>

#include <string_view>

namespace atelier {

std::optional<struct statx> PhotoFileLookup::regularFile(const std::string& file) {
  auto slash = file.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // "/" itself for a file at the top. Compared in place: a listing asks once per photo.
  std::string_view folder(file.data(), slash == 0 ? 1 : slash);
  if (!descriptor_ || folder != folder_) {
    folder_.assign(folder);
    descriptor_ = std::make_unique<FileDescriptor>(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  struct statx facts {};
  // A final link is not followed: a catalogue entry must not lead to any file the user can read.
  if (descriptor_->get() < 0 ||
      ::statx(descriptor_->get(), file.c_str() + slash + 1, AT_SYMLINK_NOFOLLOW,
              STATX_SIZE | STATX_MTIME | STATX_TYPE, &facts) != 0 ||
      !S_ISREG(facts.stx_mode)) {
    return std::nullopt;
  }
  return facts;
}

}  // namespace atelier
