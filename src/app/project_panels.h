#pragma once

#include "core/user_defaults.h"
#include "platform/panels.h"
#include "projects/project_services.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace atelier {

// The project manager's panels are the desktop's file choosers. The save
// panel opens in the folder last used for a project (kept in the settings),
// else in the projects folder (or the pictures folder while that does not
// exist), never in the process's working folder; the chosen name always
// ends in the first file type. Main thread only.
class DesktopProjectPanels : public ProjectPanels {
 public:
  static constexpr const char* kLastFolderKey = "TzLastProjectFolder";

  struct Places {
    std::optional<std::filesystem::path> projectsFolder;
    std::optional<std::filesystem::path> picturesFolder;
    UserDefaults* settings = nullptr;  // where the last folder is kept; may be null
    // A project file chosen in the open panel (for the recent files); may be unset.
    std::function<void(const std::filesystem::path&)> opened;
  };

  explicit DesktopProjectPanels(std::shared_ptr<platform::Panels> panels);
  DesktopProjectPanels(std::shared_ptr<platform::Panels> panels, Places places);
  std::optional<std::filesystem::path> runSavePanel(const std::string& panelTitle,
                                                   const std::vector<std::string>& fileTypes,
                                                   const std::string& suggestedName) override;
  std::optional<std::filesystem::path> runOpenPanel(const std::vector<std::string>& fileTypes) override;

 private:
  std::optional<std::filesystem::path> startFolder() const;
  void remember(const std::filesystem::path& chosen);

  std::shared_ptr<platform::Panels> panels_;
  Places places_;
};

}  // namespace atelier
