#include "serving/development_web_app.h"

#include <mutex>

namespace atelier {
namespace {

std::mutex mutex;
std::optional<std::filesystem::path> chosen;

}  // namespace

void DevelopmentWebApp::setFolder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex);
  chosen = std::move(folder);
}

std::optional<std::filesystem::path> DevelopmentWebApp::folder() {
  std::lock_guard lock(mutex);
  return chosen;
}

}  // namespace atelier
