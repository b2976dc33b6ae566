/*
 * Reads and writes the main window's geometry as one JSON object in the settings, checking each
 * stored number against a range before use and writing only when the object changes.
 */
#include "app/window_geometry.h"

namespace atelier {
namespace {

// Smaller than any editor can be used in, larger than any screen: not kept.
constexpr int kMinimumSide = 320;
constexpr int kMaximumSide = 16384;
constexpr int kMaximumOffset = 65536;

// Only integers within low to high pass. A float such as 800.0, a string, or an out-of-range value
// gives nothing; reading as int64 first means a huge value is rejected rather than wrapped.
std::optional<int> integer(const nlohmann::json& object, const char* key, int low, int high) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  auto value = found->get<int64_t>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<platform::WindowGeometry> readWindowGeometry(const UserDefaults& settings) {
  auto stored = settings.objectForKey(kWindowGeometryKey);
  if (!stored) return std::nullopt;
  // A width or height of 300 or 20000 discards the whole geometry.
  auto width = integer(*stored, "width", kMinimumSide, kMaximumSide);
  auto height = integer(*stored, "height", kMinimumSide, kMaximumSide);
  if (!width || !height) return std::nullopt;
  platform::WindowGeometry geometry{.width = *width, .height = *height};
  auto x = integer(*stored, "x", -kMaximumOffset, kMaximumOffset);
  auto y = integer(*stored, "y", -kMaximumOffset, kMaximumOffset);
  // x and y are used only as a pair; if either is missing, the position stays unset.
  if (x && y) {
    geometry.x = x;
    geometry.y = y;
  }
  // A missing or non-boolean maximized keeps WindowGeometry's default.
  if (auto maximized = stored->find("maximized"); maximized != stored->end() && maximized->is_boolean()) {
    geometry.maximized = maximized->get<bool>();
  }
  return geometry;
}

void writeWindowGeometry(UserDefaults& settings, const platform::WindowGeometry& geometry) {
  nlohmann::json stored{{"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
  // Position is stored only when both coordinates are set.
  if (geometry.x && geometry.y) {
    stored["x"] = *geometry.x;
    stored["y"] = *geometry.y;
  }
  // Skips the write when the settings already hold an equal object.
  if (settings.objectForKey(kWindowGeometryKey) == stored) return;
  settings.setObject(kWindowGeometryKey, stored);
}

}  // namespace atelier
