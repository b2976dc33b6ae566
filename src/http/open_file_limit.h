#pragma once

#include "http/http_error.h"

#include <cstdint>

namespace atelier {

// Raises the soft limit of open files to the hard limit: desktops start
// programs with 1,024, which a burst of connections exhausts. Returns the soft
// limit now in force. Safe to call from any thread, any number of times.
HttpResult<uint64_t> raiseOpenFileLimit();

}  // namespace atelier
