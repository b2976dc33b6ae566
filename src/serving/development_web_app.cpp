/*
 * Holds the development choices: a folder to serve in place of the bundled web application, and a
 * development server to forward to. One mutex guards both values. Each getter returns a copy taken
 * under the lock, so a reader never sees a half-written path or server.
 */
#include "serving/development_web_app.h"

#include <mutex>

namespace atelier {
namespace {

std::mutex mutex;
std::optional<std::filesystem::path> chosenFolder;
std::optional<DevelopmentServer> chosenServer;

}  // namespace

void DevelopmentWebApp::setFolder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex);
  chosenFolder = std::move(folder);
}

std::optional<std::filesystem::path> DevelopmentWebApp::folder() {
  std::lock_guard lock(mutex);
  return chosenFolder;
}

void DevelopmentWebApp::setServer(std::optional<DevelopmentServer> server) {
  std::lock_guard lock(mutex);
  chosenServer = std::move(server);
}

std::optional<DevelopmentServer> DevelopmentWebApp::server() {
  std::lock_guard lock(mutex);
  return chosenServer;
}

}  // namespace atelier
