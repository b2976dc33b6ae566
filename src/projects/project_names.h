#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// A project title as one folder name: "/" and NUL become "_", as does a
// leading "." (no hidden or relative name); empty, "." and ".." are refused.
std::optional<std::string> titleAsPathComponent(std::string_view title);

// A project identifier read from an archive names a file and a folder in
// the projects folder: it must be a plain name (not empty, no "/", NUL,
// ".", "..") and fit a file name with ".json" appended.
bool isPlainProjectId(std::string_view identifier);

// A picture's file name in an archive: its identifier with every "/"
// written "%2F" (nothing else escaped), and back.
std::string pictureFileName(std::string_view identifier);
std::string pictureIdentifier(std::string_view fileName);

}  // namespace atelier
