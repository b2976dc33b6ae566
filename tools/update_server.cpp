#include "update_server.h"

#include "core/confined_open.h"
#include "web_folder.h"

#include <minizip/zip.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace atelier::tools {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> readDescriptor(int fd) {
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, static_cast<size_t>(got));
  }
}

// A private folder for one answer, removed with it.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "atelier-update-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

}  // namespace

UpdateServer::UpdateServer(Options options) : options_(std::move(options)) {
  server_.addHandler(
      [this](const HttpRequest& request) { return request.method == "GET" && request.path == options_.fileMapPath; },
      [this](std::shared_ptr<HttpRequest>, HttpServer::Completion completion) {
        completion(HttpResponse::data(fileMap().encode(), "application/json"));
      });
  server_.addHandler(
      [this](const HttpRequest& request) {
        return request.method == "POST" && request.path == options_.missingFilesPath;
      },
      [this](std::shared_ptr<HttpRequest> request, HttpServer::Completion completion) {
        auto map = OVLFilemap::decode(request->body.value_or(""));
        if (!map) return completion(HttpResponse::text("The body is no file map", 400));
        std::vector<std::string> paths;
        for (const auto& file : map->files.value_or(std::vector<OVLFilemap::File>{})) paths.push_back(file.path);
        ScratchFolder scratch;
        auto archive = scratch.path / "missing.zip";
        if (auto written = writeArchive(options_.folder, paths, archive); !written) {
          return completion(HttpResponse::text("Not in the folder: " + written.error(), 404));
        }
        // Opened before its folder goes; the descriptor keeps the bytes.
        auto answer = HttpResponse::file(archive);
        if (!answer) return completion(HttpResponse::text("The archive could not be read", 500));
        answer->setContentType("application/zip");
        completion(std::move(*answer));
      },
      [](const HttpRequest&) { return Admission{.bodyLimit = uint64_t{64} << 20, .timed = false}; });
}

std::expected<uint16_t, std::string> UpdateServer::start(uint16_t port) { return server_.start(port); }
void UpdateServer::stop() { server_.stop(); }

std::string UpdateServer::fileMapURL() const {
  return "http://localhost:" + std::to_string(server_.port()) + options_.fileMapPath;
}
std::string UpdateServer::missingFilesURL() const {
  return "http://localhost:" + std::to_string(server_.port()) + options_.missingFilesPath;
}

OVLFilemap UpdateServer::fileMap() const {
  OVLFilemap map;
  map.files.emplace();
  int64_t newest = 0;
  ConfinedDirectory root(options_.folder);
  for (const auto& file : visibleFiles(options_.folder)) {
    int fd = root.open(file.path);
    if (fd < 0) continue;
    auto data = readDescriptor(fd);
    ::close(fd);
    if (!data) continue;
    map.files->push_back(filemapEntry(file, *data));
    newest = std::max(newest, map.files->back().ts);
  }
  map.ts = options_.timestamp.value_or(newest);
  return map;
}

std::expected<void, std::string> UpdateServer::writeArchive(const fs::path& folder,
                                                            const std::vector<std::string>& paths,
                                                            const fs::path& archive) {
  ConfinedDirectory root(folder);
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return std::unexpected(std::string("cannot create the archive"));
  std::expected<void, std::string> result;
  for (const auto& path : paths) {
    // Only files below the folder, whatever the request names.
    int fd = root.open(path);
    auto data = fd >= 0 ? readDescriptor(fd) : std::nullopt;
    if (fd >= 0) ::close(fd);
    zip_fileinfo info{};
    if (!data || zipOpenNewFileInZip64(zip, path.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_BEST_SPEED, data->size() >= 0xFFFFFFFFu) != ZIP_OK) {
      result = std::unexpected(path);
      break;
    }
    bool written = data->empty() || zipWriteInFileInZip(zip, data->data(), static_cast<unsigned>(data->size())) == ZIP_OK;
    if (zipCloseFileInZip(zip) != ZIP_OK || !written) {
      result = std::unexpected(path);
      break;
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK && result) result = std::unexpected(std::string("cannot finish the archive"));
  return result;
}

}  // namespace atelier::tools
