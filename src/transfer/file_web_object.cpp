/*
 * Registers the page functions of the "file" web object. These cover queries and text reads and
 * writes against the multi-level file storage, downloads into that storage, uploads of files the
 * access policy permits, cancelling by URL, Base64 reads of binary files and the open-file panel.
 * Each handler decodes its parameters from the WebRequest and answers through fulfill or reject.
 * Storage failures go through failWith, which rejects and then throws to leave the handler.
 * Transfers are delegated to the shared FileTransfer, and their results are copied into storage on
 * the work pool.
 */
#include "transfer/file_web_object.h"

#include "bridge/parameter_decoding.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/logging.h"
#include "core/work_pool.h"
#include "core/text_helpers.h"
#include "http/file_access_policy.h"
#include "http/local_url.h"
#include "http/proxy_address.h"
#include "http/url.h"
#include "transfer/folder_replacement.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace atelier {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSource = "Webview Communication/Web Objects/FileWebObject";
using StorageException = ErrorException<FileStorageError>;

// A storage failure reaches the page twice: its own code, then the bridge's 12.
[[noreturn]] void failWith(const WebRequest& request, const StorageError& error) {
  // The rejection carries the storage error's own code. The exception then unwinds out of the
  // handler, so nothing after the failing call runs.
  request.reject(error.code);
  throw StorageException(error.code);
}

template <class T>
T valueOrFail(const WebRequest& request, StorageResult<T> result) {
  if (!result) failWith(request, result.error());
  // For a void result there is nothing to return, and success simply falls through.
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// "http://localhost:<port>/<prefix>", without a closing "/".
std::string localBase(const char* prefix) {
  return "http://" + std::string(ProxyAddress::kHost) + ":" + std::to_string(ProxyAddress::port()) + "/" + prefix;
}

bool isTransferURL(const std::string& text) {
  auto url = URL::parse(text);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

std::string withoutAll(std::string text, const std::string& part) {
  // The search resumes where the removed text started. Taking "x" out of "axxb" leaves "ab".
  for (auto found = text.find(part); found != std::string::npos; found = text.find(part, found)) {
    text.erase(found, part.size());
  }
  return text;
}

// Text as the platform reads it: UTF-8 when it is, else Latin-1.
std::string decodedText(const std::string& bytes) {
  // Valid UTF-8 is returned unchanged, and any other bytes are read as ISO-8859-1. A failed
  // conversion gives an empty string.
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  gsize written = 0;
  gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "ISO-8859-1", nullptr,
                               &written, nullptr);
  std::string text = converted ? std::string(converted, written) : std::string();
  g_free(converted);
  return text;
}

// The answer goes through one script evaluation in the page as Base64; a
// larger file would exhaust memory on both sides instead of failing.
constexpr int64_t kReadBinaryLimit = int64_t{256} << 20;

// The whole file when it lies under an allowed root, else why not.
std::expected<std::string, std::string> readPermitted(const fs::path& file) {
  // A negative descriptor means that the policy refused the path or that it couldn't be opened.
  int fd = FileAccessPolicy::openPermitted(file);
  if (fd < 0) return std::unexpected("not a file the application may read: " + logText(file.string()));
  auto source = UploadSource::fromDescriptor(FileDescriptor(fd));
  if (!source) return std::unexpected(source.error().detail);
  if ((*source)->size() > kReadBinaryLimit) {
    return std::unexpected("file of " + std::to_string((*source)->size()) + " bytes is larger than " +
                           std::to_string(kReadBinaryLimit) + ": " + logText(file.string()));
  }
  // The buffer is sized from the file's reported size. The loop reads from the current offset
  // until the buffer is full or a read returns 0.
  std::string bytes(static_cast<size_t>((*source)->size()), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    auto got = (*source)->read(static_cast<int64_t>(done), bytes.data() + done, bytes.size() - done);
    if (got < 0) return std::unexpected(std::string("read error"));
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  // If the file shrank during reading, the result keeps only the bytes actually read.
  bytes.resize(done);
  return bytes;
}

// A storage path from the page; ".." anywhere is refused before any storage is asked.
std::string storagePath(const WebRequest& request) {
  auto path = request.decodeParameters<std::string>();
  // The check matches any "..", so a name such as "a..b" is refused too, with inputInvalid.
  if (path.find("..") != std::string::npos) failWith(request, FileStorageError::inputInvalid);
  return path;
}

std::vector<std::string> listed(const MultiLevelFileStorage& storage, const std::string& path, bool directories) {
  // A set joins the names from every provider into one sorted list without duplicates.
  std::set<std::string> names;
  for (const auto& provider : storage.storageProviders()) {
    auto found = directories ? provider->directoryNames(path) : provider->fileNames(path);
    names.insert(found.begin(), found.end());
  }
  return {names.begin(), names.end()};
}

}  // namespace

// Each key is required, and at() throws when one is missing.
void from_json(const nlohmann::json& json, WriteTextRequest& request) {
  json.at("text").get_to(request.text);
  json.at("path").get_to(request.path);
  json.at("protected").get_to(request.isProtected);
}

void from_json(const nlohmann::json& json, DownloadFileRequest& request) {
  json.at("url").get_to(request.url);
  json.at("path").get_to(request.path);
  json.at("protected").get_to(request.isProtected);
}

void from_json(const nlohmann::json& json, CancelTransferRequest& request) { json.at("url").get_to(request.url); }

void from_json(const nlohmann::json& json, FileSelectionRequest& request) {
  json.at("types").get_to(request.types);
  json.at("multiple").get_to(request.multiple);
}

UploadFileRequest UploadFileRequest::fromParameterBytes(std::string_view bytes) {
  parseStructuredParameter(bytes);  // refuses too deep a nesting before the ordered parse
  // ordered_json keeps the parameters in the page's order, which the multipart form and header
  // order follow. A non-string parameter value throws.
  auto json = nlohmann::ordered_json::parse(bytes);
  UploadFileRequest request;
  json.at("url").get_to(request.url);
  json.at("path").get_to(request.path);
  for (const auto& [key, value] : json.at("parameters").items()) {
    request.parameters.emplace_back(key, value.get<std::string>());
  }
  return request;
}

void to_json(nlohmann::json& json, const FileProgressResponse& response) {
  json = {{"bytesUploaded", response.bytesUploaded}, {"totalBytes", response.totalBytes}};
}

FileWebObject::FileWebObject(Services services) : WebObject("file"), services_(std::move(services)) {
  auto& storage = services_.fileStorage;
  // The path is resolved in storage and answered as a local URL.
  addFunction("uri", [storage](WebRequest request) {
    auto resolved = valueOrFail(request, storage->resolve(request.decodeParameters<std::string>()));
    request.fulfill(LocalURL::fromPath(resolved.url).url);
  });
  // listFiles and listDirs differ only in which provider listing they call.
  for (bool directories : {false, true}) {
    addFunction(directories ? "listDirs" : "listFiles", [storage, directories](WebRequest request) {
      request.fulfill(nlohmann::json(listed(*storage, storagePath(request), directories)));
    });
  }
  addFunction("isFile", [storage](WebRequest request) {
    request.fulfill(valueOrFail(request, storage->fileExists(storagePath(request))));
  });
  addFunction("isDir", [storage](WebRequest request) {
    request.fulfill(valueOrFail(request, storage->directoryExists(storagePath(request))));
  });
  addFunction("remove", [storage](WebRequest request) {
    valueOrFail(request, storage->removeItem(request.decodeParameters<std::string>()));
    request.fulfill(true);
  });
  addFunction("readText", [storage](WebRequest request) {
    auto resolved = valueOrFail(request, storage->resolve(request.decodeParameters<std::string>()));
    // A read failure is reported as the storage error fileIO.
    auto bytes = readFileContents(resolved.url);
    if (!bytes) failWith(request, FileStorageError::fileIO);
    request.fulfill(decodedText(*bytes));
  });
  addFunction("writeText", [storage](WebRequest request) {
    auto write = request.decodeParameters<WriteTextRequest>();
    valueOrFail(request, storage->createFile(write.text, write.path, write.isProtected));
    request.fulfill(true);
  });
  addFunction("downloadFile", [this](WebRequest request) { downloadFile(request); });
  addFunction("uploadFile", [this](WebRequest request) { uploadFile(request); });
  // A text that doesn't parse as a URL is rejected. A valid one is answered once for each transfer
  // actually cancelled.
  addFunction("cancelTransfer", [transfer = services_.transfer](WebRequest request) {
    auto cancel = request.decodeParameters<CancelTransferRequest>();
    if (!URL::parse(cancel.url)) return request.reject(GeneralError::inputInvalid);
    transfer->cancelTransfer(cancel.url, [request](std::optional<GeneralError>) { request.fulfill(true); });
  });
  addFunction("getLocalBaseURL", [](WebRequest request) { request.fulfill(localBase("_data")); });
  addFunction("readBinary", [](WebRequest request) {
    // The path is read only when the access policy permits it and the file is within the size
    // limit; every failure is answered as io.
    auto bytes = readPermitted(request.decodeParameters<std::string>());
    if (!bytes) {
      logError(kSource, "readBinary(_:)", "Error reading binary file: " + bytes.error());
      return request.reject(GeneralError::io);
    }
    request.fulfill(base64Encode(*bytes));
  });
  addFunction("openFilePanel", [this](WebRequest request) { openFilePanel(request); });
}

void FileWebObject::downloadFile(const WebRequest& request) {
  auto download = request.decodeParameters<DownloadFileRequest>();
  if (!isTransferURL(download.url)) return request.reject(GeneralError::inputInvalid);
  // The download lands in a fresh UUID path in the temporary folder. That path holds a single file
  // for a plain download, or a folder for an unpacked archive.
  auto target = services_.temporaryDirectory / uuidString();
  auto store = [request, target, download, storage = services_.fileStorage](std::optional<GeneralError> error) {
    std::error_code ec;
    if (error) {
      // On a transfer error, any partial target is removed, and the page receives the transfer's
      // own error code.
      fs::remove_all(target, ec);
      return request.reject(*error);
    }
    if (!fs::exists(target, ec)) return request.reject(GeneralError::io);
    auto stored = [&]() -> std::expected<void, std::string> {
      // A folder can only come from an unpacked archive. The storage directory is created first so
      // that it resolves to a real path that the unpacked tree can replace.
      if (fs::is_directory(target, ec)) {
        // The unpacked tree takes the place of the folder at the path.
        if (auto made = storage->createDirectory(download.path, download.isProtected); !made) {
          return std::unexpected(made.error().description());
        }
        auto resolved = storage->resolve(download.path);
        if (!resolved) return std::unexpected(resolved.error().description());
        return replaceWithFolder(target, resolved->url);
      }
      // A plain file is copied into the storage at the requested path.
      if (auto made = storage->createFileFrom(target, download.path, download.isProtected); !made) {
        return std::unexpected(made.error().description());
      }
      return {};
    }();
    // The temporary target is removed whether or not storing succeeded.
    fs::remove_all(target, ec);
    if (!stored) {
      logError(kSource, "downloadFile(_:)", "Unknown error when downloading file: " + stored.error());
      return request.reject(GeneralError::io);
    }
    request.fulfill(true);
  };
  // Copying a large download into the storage is no work for the main thread.
  auto finished = [store](std::optional<GeneralError> error) { WorkPool::post([store, error] { store(error); }); };
  // Unpacking progress goes to the page as additional data; a plain download sends none.
  services_.transfer->downloadAndUnpackFile(
      download.url, target, {}, [request](double fraction) { request.handleAdditional(fraction); },
      std::move(finished));
  // The page's call is answered as soon as the transfer starts. The store step answers again once
  // the download is finished.
  request.fulfill(true);
}

void FileWebObject::uploadFile(const WebRequest& request) {
  auto upload = request.decodeParameters<UploadFileRequest>();
  // Removing the proxy's file base turns "…/_file/a%20b.txt" into "/a%20b.txt". A path that is
  // only the base becomes empty and answers fileNotFound.
  auto local = withoutAll(upload.path, localBase(ProxyAddress::kFilePrefix));
  if (local.empty()) return request.reject(GeneralError::fileNotFound);
  // Addresses of the "_file" route carry the path percent-encoded; a plain
  // path is the file's own name, "%20" and all.
  fs::path file = local != upload.path ? percentDecode(local).value_or(local) : local;
  if (!isTransferURL(upload.url)) return request.reject(GeneralError::inputInvalid);
  auto target = upload.url;
  static constexpr std::string_view kProxyMarker = "__tzr_proxy/";
  if (auto marker = target.find(kProxyMarker); marker != std::string::npos) {
    target = "https://" + target.substr(marker + kProxyMarker.size());
  }
  // Only what the page may read anyway goes out: never ~/.ssh or the cookie stores.
  auto opened = UploadSource::fromDescriptor(FileDescriptor(FileAccessPolicy::openPermitted(file)));
  if (!opened) {
    logError(kSource, "uploadFile(_:)", "Error reading file to upload: " + logText(file.string()));
    return request.reject(GeneralError::io);
  }
  auto progress = [request](int64_t sent, int64_t total) { request.handleAdditional(FileProgressResponse{sent, total}); };
  auto finished = [request](std::optional<GeneralError> error) {
    if (error) return request.reject(*error);
    request.fulfill(true);
  };
  auto checksum = std::find_if(upload.parameters.begin(), upload.parameters.end(),
                               [](const auto& parameter) { return parameter.first == "checksum"; });
  // A checksum other than "NOCHECK" selects a raw PUT with Content-MD5. Otherwise the file goes
  // out as a multipart POST.
  if (checksum != upload.parameters.end() && checksum->second != "NOCHECK") {
    services_.transfer->uploadData(file, target, upload.parameters, progress, finished, *opened);
  } else {
    services_.transfer->uploadFile(target, file, upload.parameters, progress, finished, *opened);
  }
}

void FileWebObject::openFilePanel(const WebRequest& request) {
  auto selection = request.decodeParameters<FileSelectionRequest>();
  // Both a missing chooser and a cancelled panel are rejected with noError.
  auto chosen = services_.chooser ? services_.chooser->chooseFiles(selection.types, selection.multiple) : std::nullopt;
  if (!chosen) return request.reject(GeneralError::noError);
  std::vector<FileSelection> files;
  // Each chosen file is described in the panel's order; unreadable files keep size and date 0.
  for (const auto& file : *chosen) files.push_back(FileSelection::describe(file));
  request.fulfill(files);
}

}  // namespace atelier
