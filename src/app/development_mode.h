#pragma once

#include "app/command_line.h"

#include <optional>

namespace atelier {

// Whether the process runs in development mode, and from where the editor
// comes then; an http:// development server is also handed to the loopback
// server, which forwards to it. Set once in main() before the application
// starts; read from any thread afterwards.
class DevelopmentMode {
 public:
  static void set(std::optional<DevelopmentSource> source);
  static const std::optional<DevelopmentSource>& source();
  static bool isOn() { return source().has_value(); }
};

}  // namespace atelier
