/*
 * Runs the desktop save and open panels for projects: both start in startFolder's choice and
 * record the chosen file's folder through remember. The save panel adds the first file type to
 * names lacking every given type, and asks again before replacing an existing file under that
 * longer name.
 */
#include "app/project_panels.h"

#include "core/resources.h"

#include <glib.h>

#include <algorithm>

namespace atelier {
namespace fs = std::filesystem;
namespace {

// Compares the text after the last dot with each type, ignoring ASCII case: "Plan.ZIP" matches
// "zip", and a name without a dot matches nothing.
bool hasType(const std::string& name, const std::vector<std::string>& fileTypes) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  auto extension = name.substr(dot + 1);
  return std::ranges::any_of(fileTypes, [&](const std::string& type) {
    return g_ascii_strcasecmp(type.c_str(), extension.c_str()) == 0;
  });
}

bool isFolder(const std::optional<fs::path>& folder) {
  std::error_code ec;
  // An unset, empty or unreadable path, or one that is not a folder, is refused.
  return folder && !folder->empty() && fs::is_directory(*folder, ec);
}

}  // namespace

DesktopProjectPanels::DesktopProjectPanels(std::shared_ptr<platform::Panels> panels)
    : DesktopProjectPanels(std::move(panels), Places{}) {}

DesktopProjectPanels::DesktopProjectPanels(std::shared_ptr<platform::Panels> panels, Places places)
    : panels_(std::move(panels)), places_(std::move(places)) {}

std::optional<fs::path> DesktopProjectPanels::startFolder() const {
  if (places_.settings) {
    // The remembered folder wins only while it still is a folder; else the projects folder, then
    // the pictures folder.
    if (auto last = places_.settings->stringForKey(kLastFolderKey); last && isFolder(fs::path(*last))) return *last;
  }
  if (isFolder(places_.projectsFolder)) return places_.projectsFolder;
  if (isFolder(places_.picturesFolder)) return places_.picturesFolder;
  return std::nullopt;
}

void DesktopProjectPanels::remember(const fs::path& chosen) {
  // Keeps the folder of the chosen file, not the file itself.
  if (places_.settings && chosen.has_parent_path()) {
    places_.settings->setString(kLastFolderKey, chosen.parent_path().string());
  }
}

std::optional<fs::path> DesktopProjectPanels::runSavePanel(const std::string& panelTitle,
                                                           const std::vector<std::string>& fileTypes,
                                                           const std::string& suggestedName) {
  if (!panels_) return std::nullopt;
  auto name = suggestedName;
  // e.g. suggested "Plan" with types {"zip"} opens as "Plan.zip"; "Plan.ZIP" stays as it is.
  if (!fileTypes.empty() && !hasType(name, fileTypes)) name += "." + fileTypes.front();
  auto folder = startFolder();
  // When there is no start folder, an empty string is passed.
  auto chosen = panels_->runSavePanel({panelTitle, fileTypes, name, folder ? folder->string() : std::string()});
  if (!chosen) return std::nullopt;
  fs::path file(*chosen);
  // A name typed without the extension would be saved as such and never listed by the Open panel.
  if (!fileTypes.empty() && !hasType(file.filename().string(), fileTypes)) {
    file += "." + fileTypes.front();
    std::error_code ec;
    // The panel asked about replacing the name typed, not this one: ask now.
    if (fs::exists(file, ec)) {
      int answer = panels_->runAlert(
          {Resources::localizedString("platform.alert.replace.title", {file.filename().string()}),
           Resources::localizedString("platform.alert.replace", {file.parent_path().string()}),
           {Resources::localizedString("platform.alert.button.replace"),
            Resources::localizedString("platform.alert.button.cancel")}});
      // Only the first button, Replace, goes on; cancelling or any other answer gives nothing, and
      // nothing is remembered.
      if (answer != 0) return std::nullopt;
    }
  }
  remember(file);
  return file;
}

std::optional<fs::path> DesktopProjectPanels::runOpenPanel(const std::vector<std::string>& fileTypes) {
  if (!panels_) return std::nullopt;
  auto folder = startFolder();
  auto chosen = panels_->runOpenPanel({.allowsDirectories = false, .allowsMultipleSelection = false,
                                       .fileTypes = fileTypes,
                                       .title = Resources::localizedString("platform.alert.open"),
                                       .folder = folder ? folder->string() : std::string()});
  // A cancelled or empty choice gives nothing; of several paths only the first is used.
  if (!chosen || chosen->empty()) return std::nullopt;
  fs::path file(chosen->front());
  remember(file);
  // The opened callback runs after the folder is remembered.
  if (places_.opened) places_.opened(file);
  return file;
}

}  // namespace atelier
