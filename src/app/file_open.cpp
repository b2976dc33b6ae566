/*
 * Runs the desktop open panel for the page and returns the chosen paths, each registered with
 * FileAccessPolicy first. The result is empty when there are no panels or when the panel returns
 * nothing.
 */
#include "app/file_open.h"

#include "http/file_access_policy.h"

namespace atelier {

std::optional<std::vector<std::filesystem::path>> FileOpen::chooseFiles(const std::vector<std::string>& types,
                                                                        bool multiple) {
  if (!panels_) return std::nullopt;
  platform::OpenPanelOptions options;
  options.allowsMultipleSelection = multiple;
  for (auto type : types) {
    if (type.starts_with('.')) type.erase(0, 1);  // ".jpg" and "jpg" alike
    // A type given as "." alone becomes empty and is skipped.
    if (!type.empty()) options.fileTypes.push_back(type);
  }
  auto chosen = panels_->runOpenPanel(options);
  if (!chosen) return std::nullopt;
  std::vector<std::filesystem::path> files;
  for (const auto& path : *chosen) {
    FileAccessPolicy::allow(path);
    files.emplace_back(path);
  }
  return files;
}

}  // namespace atelier
