#include "http/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace atelier {

std::expected<uint64_t, std::string> raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (limit.rlim_cur == limit.rlim_max) return static_cast<uint64_t>(limit.rlim_cur);
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace atelier
