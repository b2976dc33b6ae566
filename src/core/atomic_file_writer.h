#pragma once

#include "core/file_descriptor.h"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace atelier {

// Every file the application writes goes through here: the bytes go to a
// temporary file beside the target, are flushed to disk, and the temporary
// file is renamed over the target, then the folder is flushed. Readers see
// the old file or the new one, never a part; a failed write (full disk,
// killed process) leaves the previous file as it was.
// Thread-safe; runs on the caller's thread.

struct AtomicWriteOptions {
  bool replaceExisting = true;  // false: fails with file_exists when the target is there
  mode_t mode = 0644;           // before the umask
  // false: the folder is not flushed after the rename; a crash may then lose
  // the new file, never half of it. For caches that can make it again.
  bool syncFolder = true;
};

// Temporary files are hidden and carry this prefix, so listings can leave them out.
inline constexpr std::string_view kAtomicWriteTemporaryPrefix = ".atelier-write-";
bool isAtomicWriteTemporary(std::string_view fileName);

// A killed write leaves its temporary file behind. These remove the ones
// older than this process's start (a write of this process, or of a running
// one, is younger): the first write of the process into a folder does it
// there, and the start of the application in the folders it writes into.
// Removes them in the folder, and with `recursive` in the folders below
// (symbolic links are not followed); answers how many went. Any thread.
size_t removeStaleAtomicWriteTemporaries(const std::filesystem::path& folder, bool recursive = false);

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                         AtomicWriteOptions options = {});
// The content of source, the same way.
std::expected<void, std::error_code> copyFileAtomically(const std::filesystem::path& source,
                                                        const std::filesystem::path& target,
                                                        AtomicWriteOptions options = {});

// The bytes `fill` writes to the open temporary file (it answers an error to
// give up), the same way.
std::expected<void, std::error_code> writeFileAtomicallyWith(const std::filesystem::path& target,
                                                             const std::function<std::error_code(int fd)>& fill,
                                                             AtomicWriteOptions options = {});
// The last step of a write through a temporary file the caller made itself:
// flushes and closes `file` (the temporary file, open for writing or
// reading), renames `temporary` to `target` (an existing target fails with
// file_exists unless options.replaceExisting), then flushes the target's
// folder unless options.syncFolder is false. On failure the temporary file
// is left where it is, for the caller to remove.
std::expected<void, std::error_code> commitTemporaryFile(FileDescriptor file, const std::filesystem::path& temporary,
                                                        const std::filesystem::path& target,
                                                        AtomicWriteOptions options = {});
// Moves a file or folder; fails with file_exists rather than replace anything.
std::expected<void, std::error_code> renameWithoutReplacing(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

}  // namespace atelier
