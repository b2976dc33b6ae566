#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace atelier {

// Raises the soft limit of open files to the hard limit: desktops start
// programs with 1,024, which a burst of connections exhausts. Returns the soft
// limit now in force. Safe to call from any thread, any number of times.
std::expected<uint64_t, std::string> raiseOpenFileLimit();

}  // namespace atelier
