#pragma once

#include "http/http_server.h"
#include "updates/ovl_filemap.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace atelier::tools {

// A development update server for one web-application folder, on loopback:
// GET fileMapPath answers the folder's file map (computed per request, so a
// rebuilt folder is served as it is now); POST missingFilesPath takes a file
// map and answers a ZIP archive holding exactly its files under their paths
// (404 when one is not in the folder, 400 when the body is no file map).
class UpdateServer {
 public:
  struct Options {
    std::filesystem::path folder;
    std::string fileMapPath = "/filemap.json";
    std::string missingFilesPath = "/missing";
    // The map's own "ts"; the newest file's second when not given.
    std::optional<int64_t> timestamp;
  };

  explicit UpdateServer(Options options);
  std::expected<uint16_t, std::string> start(uint16_t port = 0);
  void stop();
  std::string fileMapURL() const;
  std::string missingFilesURL() const;

  // The folder's map as served.
  OVLFilemap fileMap() const;
  // The archive of the listed paths of the folder; the path that is missing when one is.
  static std::expected<void, std::string> writeArchive(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& paths,
                                                       const std::filesystem::path& archive);

 private:
  Options options_;
  HttpServer server_;
};

}  // namespace atelier::tools
