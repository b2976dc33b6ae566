#pragma once

#include "core/user_defaults.h"

#include <filesystem>
#include <memory>

namespace atelier {

// The application's settings. The keys a start depends on are kept apart as
// well, so a damaged settings file does not lose them: the server's port
// (the page's origin, and with it the page's browser storage) and the user's
// answer about the photo managers' albums. Any thread.
std::shared_ptr<UserDefaults> makeApplicationSettings(std::filesystem::path file = UserDefaults::standardFile());

}  // namespace atelier
