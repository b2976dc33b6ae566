#pragma once

#include <filesystem>
#include <optional>

namespace atelier {

// In development mode the "_webapp" route may serve a folder of the web
// team instead of the bundled web application: same origin, same contract.
// Set once before the request proxy starts; read on any thread.
class DevelopmentWebApp {
 public:
  static void setFolder(std::optional<std::filesystem::path> folder);
  static std::optional<std::filesystem::path> folder();
};

}  // namespace atelier
