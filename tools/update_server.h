#pragma once

#include "release.h"
#include "updates/ovl_filemap.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace atelier::tools {

// The update server of a web application. GET (or HEAD) fileMapPath answers
// the release's file map with an ETag and Cache-Control, and 304 to a
// matching If-None-Match; POST missingFilesPath takes a file map and answers
// a ZIP of exactly its files under their paths, streamed with stored entries
// and an exact Content-Length (404 when a file is not in the release, 400
// when the body is no file map, 413 beyond the bounds). Archives asked for
// again come whole from memory, bounded, and made anew for a new release. It
// keeps no state that changes an answer, so any number of copies serving the
// same release answer alike. The release comes from a folder or from a bundle database.
// start() and stop() on one thread; requests run on the server's threads.
class UpdateServer {
 public:
  struct Options {
    std::filesystem::path folder;    // a web-application folder, or
    std::filesystem::path database;  // a bundle database as the bundle tool writes it
    std::string fileMapPath = "/filemap.json";
    std::string missingFilesPath = "/missing";
    // The map's own "ts"; for a folder the newest file's second when not given.
    std::optional<int64_t> timestamp;
    std::string address = "127.0.0.1";
    unsigned threads = 2;
    unsigned cacheMaxAge = 60;                    // seconds, for the file map
    uint64_t maxRequestBytes = uint64_t{16} << 20;  // the posted map
    size_t maxFiles = 100'000;                    // files asked for in one request
    size_t maxConnections = 4096;
    // Whole archives kept for the release, so the many desktops asking for
    // the same files are answered from one buffer; 0 keeps none.
    uint64_t archiveCacheBytes = uint64_t{128} << 20;
    // One line per request (method, path, status, bytes, time, client).
    std::function<void(const std::string&)> log;
  };

  explicit UpdateServer(Options options);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Port 0 lets the system choose. Returns the bound port or the error text.
  std::expected<uint16_t, std::string> start(uint16_t port = 0);
  void stop();
  uint16_t port() const;
  std::string fileMapURL() const;
  std::string missingFilesURL() const;

  // The release as served now.
  std::expected<std::shared_ptr<const Release>, std::string> release() const;
  // Its map, decoded.
  OVLFilemap fileMap() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace atelier::tools
