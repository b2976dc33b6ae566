#pragma once

#include "bridge/errors.h"
#include "bridge/payload.h"

#include <string>
#include <string_view>
#include <variant>

namespace atelier {

// Why a rendition could not be made; the page receives the case as a JSON
// object keyed by its name ({"failedWriting":{}}).
enum class ImageRendererError {
  couldNotCreateSource,
  couldNotCreateDestination,
  couldNotCreateResizedImage,
  errorReadingMetadata,
  failedWriting,
};

std::string_view describe(ImageRendererError error);

// What the image library answers a failure with. File-system failures are
// logged where they happen and travel as GeneralError::io, so the page always
// gets an answer it can read.
using ImageError = std::variant<GeneralError, ImageRendererError>;

std::string describe(const ImageError& error);
PayloadResult toPayload(ImageRendererError error);
PayloadResult toPayload(const ImageError& error);

}  // namespace atelier
