#pragma once

#include "bridge/errors.h"
#include "bridge/payload.h"

#include <string>

namespace atelier {

// Why an export or import failed, as the page receives it: a message and a
// code (0 cancelled, 20 version mismatch, 110 everything else).
struct ProjectError {
  std::string message;
  GeneralError code = GeneralError::io;
};

// {"message":…,"code":…} with the keys in that order.
PayloadResult toPayload(const ProjectError& error);

}  // namespace atelier
