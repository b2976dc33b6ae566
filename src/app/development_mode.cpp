#include "app/development_mode.h"

#include "core/logging.h"
#include "serving/development_web_app.h"

namespace atelier {
namespace {

std::optional<DevelopmentSource>& state() {
  static std::optional<DevelopmentSource> source;
  return source;
}

}  // namespace

void DevelopmentMode::set(std::optional<DevelopmentSource> source) {
  std::optional<DevelopmentServer> server;
  if (source && source->kind == DevelopmentSource::Kind::url) {
    if (auto parsed = DevelopmentServer::parse(source->location)) {
      server = std::move(*parsed);
    } else {
      // Loaded as it is then: the page runs under its own origin, without the app's routes.
      logWarning("AppDelegate", "developmentMode", "Not served under the app's origin: " + parsed.error());
    }
  }
  DevelopmentWebApp::setServer(std::move(server));
  state() = std::move(source);
}

const std::optional<DevelopmentSource>& DevelopmentMode::source() { return state(); }

}  // namespace atelier
