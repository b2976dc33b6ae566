/*
 * Turns titles and ids into single path components, and maps picture identifiers to file names and
 * back by escaping "/".
 */
#include "projects/project_names.h"

#include "core/confined_open.h"

#include <limits.h>

namespace atelier {
namespace {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  for (size_t start = 0;;) {
    auto found = text.find(from, start);
    if (found == std::string_view::npos) {
      result.append(text.substr(start));
      return result;
    }
    result.append(text.substr(start, found - start)).append(to);
    start = found + from.size();
  }
}

}  // namespace

std::optional<std::string> titleAsPathComponent(std::string_view title) {
  // "/" and NUL become "_", and so does a leading dot; "../x" gives "_._x".
  if (title.empty() || title == "." || title == "..") return std::nullopt;
  std::string name(title);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.front() == '.') name.front() = '_';
  return name;
}

bool isPlainProjectId(std::string_view identifier) {
  // The 5 leaves room for the ".json" suffix added to the id.
  return isSingleFileName(identifier) && identifier.size() + 5 <= NAME_MAX;
}

std::string pictureFileName(std::string_view identifier) { return replaceAll(identifier, "/", "%2F"); }

std::string pictureIdentifier(std::string_view fileName) { return replaceAll(fileName, "%2F", "/"); }

}  // namespace atelier
