#include "app/project_panels.h"

#include <glib.h>

#include <algorithm>

namespace atelier {
namespace {

bool hasType(const std::string& name, const std::vector<std::string>& fileTypes) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  auto extension = name.substr(dot + 1);
  return std::ranges::any_of(fileTypes, [&](const std::string& type) {
    return g_ascii_strcasecmp(type.c_str(), extension.c_str()) == 0;
  });
}

}  // namespace

std::optional<std::filesystem::path> DesktopProjectPanels::runSavePanel(const std::string& panelTitle,
                                                                       const std::vector<std::string>& fileTypes,
                                                                       const std::string& suggestedName) {
  if (!panels_) return std::nullopt;
  auto name = suggestedName;
  if (!fileTypes.empty() && !hasType(name, fileTypes)) name += "." + fileTypes.front();
  auto chosen = panels_->runSavePanel({panelTitle, fileTypes, name});
  if (!chosen) return std::nullopt;
  return std::filesystem::path(*chosen);
}

std::optional<std::filesystem::path> DesktopProjectPanels::runOpenPanel(const std::vector<std::string>& fileTypes) {
  if (!panels_) return std::nullopt;
  auto chosen = panels_->runOpenPanel({.allowsDirectories = false, .allowsMultipleSelection = false,
                                       .fileTypes = fileTypes, .title = {}});
  if (!chosen || chosen->empty()) return std::nullopt;
  return std::filesystem::path(chosen->front());
}

}  // namespace atelier
