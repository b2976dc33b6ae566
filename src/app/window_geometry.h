#pragma once

#include "core/user_defaults.h"
#include "platform/main_window.h"

#include <optional>

namespace atelier {

// The main window's size, position and maximised state across starts, in
// the settings under kWindowGeometryKey. Any thread.
inline constexpr const char* kWindowGeometryKey = "TzWindowGeometry";

// Nothing when none was kept or what was kept is not a usable window.
std::optional<platform::WindowGeometry> readWindowGeometry(const UserDefaults& settings);
void writeWindowGeometry(UserDefaults& settings, const platform::WindowGeometry& geometry);

}  // namespace atelier
