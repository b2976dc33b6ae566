// Set-Cookie values of a target service, one per line, as the cookie rewrite
// reads them and writes them back for the local origin.
#include "serving/cookie_rewrite.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  for (size_t start = 0; start <= text.size();) {
    auto end = std::min(text.find('\n', start), text.size());
    values.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  constexpr time_t kNow = 1700000000;  // a fixed "now" keeps runs reproducible
  for (const auto& cookie : atelier::parseSetCookies(values, kNow)) {
    auto line = atelier::localCookieLine(cookie);
    if (line.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
