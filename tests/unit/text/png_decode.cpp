/*
 * Decodes a PNG file with libpng into its size, colour type and raw rows, and gives nothing when
 * the file cannot be opened or libpng reports an error.
 */
#include "png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace atelier::test {

std::optional<Decoded> decode(const std::filesystem::path& file) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Decoded decoded;
  // libpng reports errors by jumping back here; this branch frees the read structures and closes
  // the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return std::nullopt;
  }
  png_init_io(png, in);
  png_read_info(png, info);
  decoded.width = png_get_image_width(png, info);
  decoded.height = png_get_image_height(png, info);
  decoded.colorType = png_get_color_type(png, info);
  // No transformations are requested, so each row keeps the file's own samples, rowbytes long.
  decoded.rows.assign(decoded.height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
  for (auto& row : decoded.rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(in);
  return decoded;
}

}  // namespace atelier::test
