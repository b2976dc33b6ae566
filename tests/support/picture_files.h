#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace atelier::test {

// Small real picture files, written with libvips.
struct PictureSpec {
  int width = 64;
  int height = 48;
  int orientation = 1;
  std::optional<std::string> dateTimeOriginal;  // "yyyy:MM:dd HH:mm:ss"
  bool alpha = false;
};

// The format follows the extension (.jpg, .png, .tif, .heic, ...); false when
// libvips cannot write it here.
bool writePicture(const std::filesystem::path& file, const PictureSpec& spec = {});

// What a written file says about itself.
struct PictureFacts {
  int width = 0;
  int height = 0;
  int orientation = 0;
  std::string software;
  std::string loader;  // "jpegload", "pngload", ...
};
std::optional<PictureFacts> readPicture(const std::filesystem::path& file);

}  // namespace atelier::test
