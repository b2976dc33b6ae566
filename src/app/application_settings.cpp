/*
 * Builds the application's UserDefaults on the given file, listing the proxy port and
 * photo-library authorization keys as the ones kept apart.
 */
#include "app/application_settings.h"

namespace atelier {

std::shared_ptr<UserDefaults> makeApplicationSettings(std::filesystem::path file) {
  return std::make_shared<UserDefaults>(std::move(file),
                                        std::vector<std::string>{"TzProxyPort", "TzPhotoLibraryAuthorization"});
}

}  // namespace atelier
