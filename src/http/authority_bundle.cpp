/*
 * Builds the trust settings for native requests. With no extra file, it passes libcurl's own
 * defaults through, using the folder only when there is no system file. Otherwise it joins the
 * system bundle and the extra file into one unnamed file in the scratch directory. It names that
 * file through /proc/self/fd and keeps its descriptor alive in the result's keep.
 */
#include "http/authority_bundle.h"

#include "core/file_descriptor.h"
#include "core/file_io.h"
#include "core/logging.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace atelier {
namespace {

constexpr const char* kSource = "Webview Communication/HttpClient";

}  // namespace

AuthorityBundle AuthorityBundle::make(const std::string& extraFile, const std::string& systemFile,
                                      const std::string& systemFolder,
                                      const std::filesystem::path& scratchDirectory) {
  if (extraFile.empty()) return {systemFile, systemFile.empty() ? systemFolder : "", nullptr};
  AuthorityBundle asCurlWould{extraFile, systemFolder, nullptr};
  auto extra = readFileContents(extraFile);
  if (!extra) return asCurlWould;  // the request fails on it, naming the file
  auto system = systemFile.empty() ? std::optional<std::string>() : readFileContents(systemFile);
  if (!system) return asCurlWould;
  auto opened = openUnnamedFile(scratchDirectory);
  if (!opened) {
    logError(kSource, "authorities", "Could not combine the certificate authorities: " + opened.error());
    return asCurlWould;
  }
  // The number is read before the descriptor moves into its shared owner, and the /proc path stays
  // valid only while keep holds that owner.
  int fd = opened->get();
  auto owner = std::make_shared<FileDescriptor>(std::move(*opened));
  // A newline follows each part so the system bundle's last certificate cannot run into the extra
  // file's first.
  if (auto error = writeAll(fd, *system + "\n" + *extra + "\n")) {
    logError(kSource, "authorities", "Could not combine the certificate authorities: " + error.message());
    return asCurlWould;
  }
  return {"/proc/self/fd/" + std::to_string(fd), "", owner};
}

}  // namespace atelier
