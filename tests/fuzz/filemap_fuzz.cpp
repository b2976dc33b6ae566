// File maps come from the update server: decode, then what the update does
// with them (encode, compare, sum the download size).
#include "updates/ovl_filemap.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using atelier::OVLFilemap;
  auto map = OVLFilemap::decode(std::string(reinterpret_cast<const char*>(data), size));
  if (!map) return 0;
  // What we write reads back as the same map.
  auto again = OVLFilemap::decode(map->encode());
  if (!again || again->encode() != map->encode()) __builtin_trap();
  auto everything = OVLFilemap::compare(OVLFilemap{}, *map);
  if (everything.downloadSize < 0) __builtin_trap();
  auto nothing = OVLFilemap::compare(*map, *map);
  if (nothing.downloadSize != 0 || !nothing.toDelete.empty()) __builtin_trap();
  return 0;
}
