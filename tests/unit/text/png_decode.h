#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace atelier::test {

struct Decoded {
  uint32_t width = 0, height = 0;
  int colorType = -1;
  std::vector<std::vector<uint8_t>> rows;
};

// An independent decoder: libpng, which also checks every CRC and the stream.
std::optional<Decoded> decode(const std::filesystem::path& file);

}  // namespace atelier::test
