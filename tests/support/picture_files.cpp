/*
 * Writes and reads small picture files with libvips, starting it first through ensureVipsStarted.
 * writePicture makes a flat-coloured image of the requested size, tags it with its orientation and
 * an optional original date, and writes it in the format the extension picks. readPicture opens a
 * file and reports its size, orientation, writing software and loader, or nothing when libvips
 * cannot open it.
 */
#include "support/picture_files.h"

#include "images/image_metadata.h"

#include <vips/vips.h>

namespace atelier::test {

bool writePicture(const std::filesystem::path& file, const PictureSpec& spec) {
  ensureVipsStarted();
  VipsImage* black = nullptr;
  if (vips_black(&black, spec.width, spec.height, "bands", spec.alpha ? 4 : 3, nullptr) != 0) return false;
  // Some content, so encoders have something to keep.
  VipsImage* image = nullptr;
  double offsets[] = {40, 120, 200, 255};
  double ones[] = {1, 1, 1, 1};
  // Each pixel becomes 1 × 0 + offset, giving RGB 40, 120, 200, plus an alpha of 255 with four
  // bands. "uchar" keeps the samples 8-bit.
  int status = vips_linear(black, &image, ones, offsets, spec.alpha ? 4 : 3, "uchar", TRUE, nullptr);
  g_object_unref(black);
  if (status != 0) return false;
  vips_image_set_int(image, VIPS_META_ORIENTATION, spec.orientation);
  if (spec.dateTimeOriginal) vips_image_set_string(image, "exif-ifd2-DateTimeOriginal", spec.dateTimeOriginal->c_str());
  status = vips_image_write_to_file(image, file.c_str(), nullptr);
  g_object_unref(image);
  if (status != 0) vips_error_clear();
  return status == 0;
}

std::optional<PictureFacts> readPicture(const std::filesystem::path& file) {
  ensureVipsStarted();
  VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
  if (!image) {
    vips_error_clear();
    return std::nullopt;
  }
  PictureFacts facts{vips_image_get_width(image), vips_image_get_height(image), vips_image_get_orientation(image)};
  const char* software = nullptr;
  if (vips_image_get_typeof(image, "exif-ifd0-Software") &&
      vips_image_get_string(image, "exif-ifd0-Software", &software) == 0 && software) {
    std::string_view text(software);
    // The software name is cut at " (", so "Editor 2.1 (build 7)" gives "Editor 2.1".
    facts.software = std::string(text.substr(0, text.find(" (")));
  }
  const char* loader = nullptr;
  if (vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0 && loader) facts.loader = loader;
  g_object_unref(image);
  return facts;
}

}  // namespace atelier::test
