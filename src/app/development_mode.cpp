#include "app/development_mode.h"

namespace atelier {
namespace {

std::optional<DevelopmentSource>& state() {
  static std::optional<DevelopmentSource> source;
  return source;
}

}  // namespace

void DevelopmentMode::set(std::optional<DevelopmentSource> source) { state() = std::move(source); }

const std::optional<DevelopmentSource>& DevelopmentMode::source() { return state(); }

}  // namespace atelier
