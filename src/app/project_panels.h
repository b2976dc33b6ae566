#pragma once

#include "platform/panels.h"
#include "projects/project_services.h"

#include <memory>

namespace atelier {

// The project manager's panels are the desktop's file choosers; the name
// field is preset with the first file type when the name carries none.
// Main thread only.
class DesktopProjectPanels : public ProjectPanels {
 public:
  explicit DesktopProjectPanels(std::shared_ptr<platform::Panels> panels) : panels_(std::move(panels)) {}
  std::optional<std::filesystem::path> runSavePanel(const std::string& panelTitle,
                                                   const std::vector<std::string>& fileTypes,
                                                   const std::string& suggestedName) override;
  std::optional<std::filesystem::path> runOpenPanel(const std::vector<std::string>& fileTypes) override;

 private:
  std::shared_ptr<platform::Panels> panels_;
};

}  // namespace atelier
