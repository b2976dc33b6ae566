#include "images/picture_check.h"

#include "images/image_metadata.h"
#include "images/picture_types.h"

#include <vips/vips.h>

#include <string_view>

namespace atelier {

bool opensAsPicture(const std::filesystem::path& file) {
  ensureVipsStarted();
  // The loader is chosen from the first bytes; loaders of data never open the file.
  const char* loader = vips_foreign_find_load(file.c_str());
  if (!loader) {
    takeVipsError();
    return false;
  }
  const char* nickname = vips_nickname_find(g_type_from_name(loader));
  if (!nickname || !PictureTypes::isPictureLoader(nickname)) return false;
  VipsImage* image = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!image) {
    takeVipsError();
    return false;
  }
  bool sized = vips_image_get_width(image) > 0 && vips_image_get_height(image) > 0;
  g_object_unref(image);
  return sized;
}

}  // namespace atelier
