// Addresses and query strings from the page and from proxied requests.
#include "http/url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = atelier::URL::parse(text)) {
    // The input traps if a successfully decoded path holds a NUL byte, so any decoding that would
    // yield one must fail instead.
    if (auto path = url->decodedPath(); path && path->find('\0') != std::string::npos) __builtin_trap();
    if (url->query) atelier::queryParameters(*url->query);
  }
  // The whole input also goes through as a bare query string, not only a query cut from a parsed
  // URL.
  atelier::queryParameters(std::string(text));
  if (auto decoded = atelier::percentDecode(text); decoded && decoded->find('\0') != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
