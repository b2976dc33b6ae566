/*
 * Names the renderer failures and turns any image failure into the JSON payload sent to the page,
 * each variant alternative going to its own overload.
 */
#include "images/image_error.h"

namespace atelier {

std::string_view describe(ImageRendererError error) {
  switch (error) {
    case ImageRendererError::couldNotCreateSource: return "couldNotCreateSource";
    case ImageRendererError::couldNotCreateDestination: return "couldNotCreateDestination";
    case ImageRendererError::couldNotCreateResizedImage: return "couldNotCreateResizedImage";
    case ImageRendererError::errorReadingMetadata: return "errorReadingMetadata";
    case ImageRendererError::failedWriting: return "failedWriting";
  }
  // Reached only for a value outside the listed cases.
  return "unknown";
}

std::string describe(const ImageError& error) {
  return std::visit([](auto value) { return std::string(describe(value)); }, error);
}

PayloadResult toPayload(ImageRendererError error) {
  // failedWriting gives {"failedWriting":{}}.
  return "{\"" + std::string(describe(error)) + "\":{}}";
}

PayloadResult toPayload(const ImageError& error) {
  return std::visit([](auto value) { return atelier::toPayload(value); }, error);
}

}  // namespace atelier
