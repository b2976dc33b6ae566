/*
 * Builds the loopback server's responses, either from bytes in memory or from an open regular file
 * that an OpenFile owns until the last response sharing it goes. Headers keep the order they were
 * added in, and the content type comes from the file name's extension. File responses record size,
 * modification time and inode, and etag() joins these into a validator.
 */
#include "http/http_response.h"

#include "core/text_helpers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

namespace atelier {

OpenFile::OpenFile(int fileDescriptor, uint64_t fileSize, timespec modifiedAt, ino_t fileInode)
    : fd(fileDescriptor), size(fileSize), modified(modifiedAt), inode(fileInode) {}

// The destructor closes the descriptor; copying is deleted, so it is closed only once.
OpenFile::~OpenFile() { ::close(fd); }

std::string OpenFile::etag() const {
  // Inode, seconds, nanoseconds without padding and size: inode 12, modified 100 s and 5 ns, size
  // 40 gives "12-100.5-40" in quotes.
  return "\"" + std::to_string(inode) + "-" + std::to_string(modified.tv_sec) + "." +
         std::to_string(modified.tv_nsec) + "-" + std::to_string(size) + "\"";
}

std::optional<HttpResponse> HttpResponse::file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps open from blocking on a FIFO; the regular-file check in the other overload
  // then rejects it and closes the descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return file(fd, path.filename().string());
}

std::optional<HttpResponse> HttpResponse::file(int fd, std::string_view fileName) {
  struct stat info {};
  // Directories, FIFOs and sockets fail here, and the descriptor is closed because the caller
  // handed it over.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  HttpResponse response;
  response.file_ = std::make_shared<OpenFile>(fd, static_cast<uint64_t>(info.st_size), info.st_mtim, info.st_ino);
  response.contentType_ = contentTypeForPath(fileName);
  return response;
}

HttpResponse HttpResponse::file(std::shared_ptr<const OpenFile> file, std::string contentType) {
  HttpResponse response;
  response.file_ = std::move(file);
  response.contentType_ = std::move(contentType);
  return response;
}

HttpResponse HttpResponse::data(std::string bytes, std::string contentType) {
  HttpResponse response;
  response.bytes_ = std::move(bytes);
  response.contentType_ = std::move(contentType);
  return response;
}

HttpResponse HttpResponse::text(std::string body, unsigned statusCode) {
  auto response = data(std::move(body), "text/plain; charset=utf-8");
  response.statusCode_ = statusCode;
  return response;
}

void HttpResponse::addHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::setHeader(const std::string& name, std::string value) {
  // Every header of this name is removed, in any case, so the new value is the only one and comes
  // last.
  std::erase_if(headers_, [&](const auto& header) { return ::strcasecmp(header.first.c_str(), name.c_str()) == 0; });
  headers_.emplace_back(name, std::move(value));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    // Sizes must match first so the whole name is compared: "Host" does not match "Hostname". The
    // first of repeated names wins.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::string contentTypeForPath(std::string_view path) {
  static const std::unordered_map<std::string, std::string> kWebTypes = {
      {"html", "text/html"}, {"htm", "text/html"}, {"js", "application/javascript"}, {"mjs", "application/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"otf", "font/otf"}, {"wasm", "application/wasm"}, {"txt", "text/plain"}, {"xml", "application/xml"},
      {"map", "application/json"}, {"pdf", "application/pdf"}, {"zip", "application/zip"},
  };
  static std::mutex cacheMutex;
  static std::unordered_map<std::string, std::string> cache;

  // Takes the text after the last dot of the last path segment: "v1.2/README" has no extension and
  // gives application/octet-stream.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // Lowercased so "a/B.PNG" finds the "png" entry.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  if (auto found = kWebTypes.find(extension); found != kWebTypes.end()) return found->second;

  // Extensions outside the table go to the system registry; the mutex serializes the shared cache
  // between callers.
  std::lock_guard lock(cacheMutex);
  auto [entry, added] = cache.try_emplace(extension);
  // The registry is asked about a name of the form "file.<ext>", and its answer is cached, so each
  // extension is looked up once.
  if (added) entry->second = mimeTypeForPath("file." + extension);
  return entry->second;
}

}  // namespace atelier
