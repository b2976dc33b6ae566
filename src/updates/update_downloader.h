#pragma once

#include "bridge/errors.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace atelier {

// What the update manager needs of the transfer engine: one download into a
// file, GET or (with a body) POST, with progress and a mapped error
// (305 status, 301 cancelled, 300 other, 110 local file). Progress and
// completion arrive on the main queue. downloadFile() and the Cancel it
// gives may be called from any thread.
class UpdateDownloader {
 public:
  using Completion = std::function<void(std::optional<GeneralError>)>;
  using Progress = std::function<void(double fraction)>;
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;
  // Stops the download; its completion then reports 301.
  using Cancel = std::function<void()>;

  virtual ~UpdateDownloader() = default;
  virtual Cancel downloadFile(const std::string& url, const std::filesystem::path& destination, HeaderFields headers,
                              std::optional<std::string> body, Progress progress, Completion completion) = 0;
};

}  // namespace atelier
