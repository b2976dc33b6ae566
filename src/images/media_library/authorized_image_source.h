#pragma once

#include "images/image_source.h"

#include <functional>

namespace atelier {

// The user's answer about a photo library, as stored and reported.
enum class PhotoLibraryAuthorization : int {
  notDetermined = 0,
  restricted = 1,  // catalogues exist but none can be read
  denied = 2,
  authorized = 3,
};

// Asks the user whether the library may be shown; the answer (true: allow)
// is given on the main thread. Main thread; must not block.
using ConsentPrompt = std::function<void(std::function<void(bool allowed)> answer)>;

// A source that shows the user's pictures only with the user's permission.
class AuthorizedImageSource : public ImageSource {
 public:
  // Asks through the prompt and stores the answer; the completion gets the
  // new state. Main thread.
  virtual void requestAuthorization(const ConsentPrompt& prompt,
                                    std::function<void(PhotoLibraryAuthorization)> completion) = 0;
};

}  // namespace atelier
