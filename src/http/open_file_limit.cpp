/*
 * Reads the process's open-file limits and lifts the soft limit to the hard one; a failing
 * getrlimit or setrlimit gives a system error with errno's text.
 */
#include "http/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace atelier {

HttpResult<uint64_t> raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(HttpError{HttpError::Kind::system, std::strerror(errno)});
  // Already at the ceiling, so there is nothing to set.
  if (limit.rlim_cur == limit.rlim_max) return static_cast<uint64_t>(limit.rlim_cur);
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(HttpError{HttpError::Kind::system, std::strerror(errno)});
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace atelier
