/*
 * Finds the resources folder that holds version1.sql. It tries in turn the --resources argument, a
 * non-empty ATELIER_RESOURCES variable, and then three places derived from the executable's path.
 */
#include "schema_location.h"

#include <cstdlib>
#include <vector>

#ifndef ATELIER_DATA_FROM_BINDIR
// A build can redefine this install-relative data path; it is joined to the executable's folder.
#define ATELIER_DATA_FROM_BINDIR "../share/atelier"
#endif

namespace atelier::tools {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSchema = "version1.sql";

bool holdsSchema(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kSchema, ec);
}

}  // namespace

std::expected<fs::path, std::string> resourcesWithSchema(const std::optional<fs::path>& given) {
  if (given) {
    if (holdsSchema(*given)) return fs::absolute(*given);
    return std::unexpected("the resources folder " + given->string() + " has no " + kSchema);
  }
  // An explicit choice that lacks the schema is an error, rather than a fall-through to the next
  // place.
  if (const char* env = std::getenv("ATELIER_RESOURCES"); env && *env) {
    if (holdsSchema(env)) return fs::absolute(env);
    return std::unexpected(std::string("the resources folder ") + env + " (ATELIER_RESOURCES) has no " + kSchema);
  }
  std::error_code ec;
  // Linux's /proc/self/exe gives the running binary's path; when it cannot be read, no candidate
  // is tried and the message lists none.
  auto executable = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> candidates;
  if (!ec) {
    auto bin = executable.parent_path();
    candidates = {(bin / ATELIER_DATA_FROM_BINDIR).lexically_normal(), bin / "Resources",
                  (bin / ".." / "Resources").lexically_normal()};
  }
  std::string looked;
  for (const auto& candidate : candidates) {
    if (holdsSchema(candidate)) return candidate;
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  return std::unexpected(std::string("the schema script ") + kSchema + " was not found (looked in " + looked +
                         "); give the resources folder with --resources DIR");
}

}  // namespace atelier::tools
