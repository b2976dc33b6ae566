#pragma once

#include "platform/panels.h"
#include "transfer/file_selection.h"

#include <memory>

namespace atelier {

// The open panel the page asks for: the desktop's file chooser (through the
// portal where there is one). Each chosen file, and only that file, becomes
// readable through the loopback server's "_file" route. Main thread only.
class FileOpen : public FileChooser {
 public:
  explicit FileOpen(std::shared_ptr<platform::Panels> panels) : panels_(std::move(panels)) {}
  std::optional<std::vector<std::filesystem::path>> chooseFiles(const std::vector<std::string>& types,
                                                                bool multiple) override;

 private:
  std::shared_ptr<platform::Panels> panels_;
};

}  // namespace atelier
