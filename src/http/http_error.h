#pragma once

#include <expected>
#include <string>

namespace atelier {

// How a call of the HTTP layer failed: a kind for callers to branch on, and
// the words of the system or of libcurl for the log.
struct HttpError {
  enum class Kind {
    transport,   // the target could not be reached or read, or answered unusably
    cancelled,   // the request was cancelled
    sinkFailed,  // the body sink refused a piece
    system,      // a system call failed (listening, limits, reading a file back)
    notAFile,    // a descriptor that is not an open regular file
  };
  Kind kind = Kind::transport;
  std::string detail;
};

template <class T = void>
using HttpResult = std::expected<T, HttpError>;

}  // namespace atelier
