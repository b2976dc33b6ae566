/*
 * Bounds and converts raw values read from catalogues, and uses GLib to turn dates into local
 * years and texts. Each checker answers a neutral value or nothing for input out of range, so
 * callers fall back on the picture's own file.
 */
#include "images/media_library/catalogue_values.h"

#include "images/picture_types.h"

#include <glib.h>

#include <cstdio>

namespace atelier {
namespace {

constexpr int64_t kMaxDimension = 1'000'000;
constexpr int64_t kLastSecond = 253'402'300'799;  // 9999-12-31T23:59:59Z

// The cast drops fractional seconds; GLib answers NULL for a time it cannot represent, and both
// callers handle that.
GDateTime* localDate(double seconds) {
  return g_date_time_new_from_unix_local(static_cast<gint64>(seconds));
}

}  // namespace

// Example: 4000 stays 4000; 0, -5 and 1,000,001 all become 0.
int64_t boundedDimension(int64_t value) { return value > 0 && value <= kMaxDimension ? value : 0; }

// Example: 6 stays 6; 0 and 9 both become 1.
int boundedOrientation(int64_t value) { return value >= 1 && value <= 8 ? static_cast<int>(value) : 1; }

std::optional<double> boundedSeconds(int64_t seconds) {
  if (seconds <= 0 || seconds > kLastSecond) return std::nullopt;
  return static_cast<double>(seconds);
}

// The fields are scanned loosely and then checked by GLib, which answers nothing for an impossible
// date such as month 13. "2021-05-03 14:22:10.5" gives second 10.5, and any text after the seconds
// is ignored. Results at or before 1970 are rejected.
std::optional<double> parseLocalIsoDate(std::string_view text) {
  if (text.size() < 19 || text.size() > 64) return std::nullopt;
  std::string copy(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  char separator = 0;
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%c%2d:%2d:%lf", &year, &month, &day, &separator, &hour, &minute,
                  &second) != 7 ||
      (separator != 'T' && separator != ' ')) {
    return std::nullopt;
  }
  GTimeZone* zone = g_time_zone_new_local();
  GDateTime* date = g_date_time_new(zone, year, month, day, hour, minute, second);
  g_time_zone_unref(zone);
  if (!date) return std::nullopt;
  auto seconds = static_cast<double>(g_date_time_to_unix(date)) + g_date_time_get_microsecond(date) / 1e6;
  g_date_time_unref(date);
  if (seconds <= 0) return std::nullopt;
  return seconds;
}

// Splits on '/' and rejects any empty, "." or ".." part, so a leading, trailing or doubled slash
// fails: "2020/trip" passes and "2020/" does not.
bool isPlainRelativePath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool isListablePictureFile(std::string_view file) {
  // The leading slash is required and stripped before the parts are checked; the extension test
  // sees only the name after the last slash.
  if (file.size() < 2 || file.size() > 4096 || file.front() != '/') return false;
  return isPlainRelativePath(file.substr(1)) && PictureTypes::isPictureName(file.substr(file.rfind('/') + 1));
}

int localYear(double seconds) {
  GDateTime* date = localDate(seconds);
  if (!date) return 0;
  int year = g_date_time_get_year(date);
  g_date_time_unref(date);
  return year;
}

// Answers an empty string when GLib cannot build or format the date.
std::string localDateText(double seconds) {
  GDateTime* date = localDate(seconds);
  if (!date) return "";
  gchar* text = g_date_time_format(date, "%x");
  std::string result = text ? text : "";
  g_free(text);
  g_date_time_unref(date);
  return result;
}

}  // namespace atelier
