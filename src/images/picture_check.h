#pragma once

#include <filesystem>

namespace atelier {

// Whether the file opens as a picture: a loader of picture formats reads
// its header (nothing is decoded) and finds a size. Bytes that merely carry
// a picture's name (a page, a script, a link's target) do not. Any thread.
bool opensAsPicture(const std::filesystem::path& file);

}  // namespace atelier
