#pragma once

#include "serving/development_proxy.h"

#include <filesystem>
#include <optional>

namespace atelier {

// In development mode the "_webapp" route may serve a folder of the web
// team instead of the bundled web application, or the loopback server may
// forward to the team's development server: same origin, same contract.
// Set once before the request proxy starts; read on any thread.
class DevelopmentWebApp {
 public:
  static void setFolder(std::optional<std::filesystem::path> folder);
  static std::optional<std::filesystem::path> folder();
  static void setServer(std::optional<DevelopmentServer> server);
  static std::optional<DevelopmentServer> server();
};

}  // namespace atelier
