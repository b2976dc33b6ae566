#pragma once

#include "bridge/web_object.h"
#include "storage/multi_level_file_storage.h"
#include "transfer/file_selection.h"
#include "transfer/file_transfer.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace atelier {

// "file": the layered storage (list, test, read, write, remove), downloads
// into it (ZIP archives unpacked), uploads, cancelling transfers, reading a
// local file as Base64 and the open panel. Local files are read and sent
// only from the loopback server's allowed roots, which include the files the
// user chose in the panel. Calls arrive on the main thread; a finished
// download is stored on the pool, and answers reach the page on the main
// queue.
class FileWebObject : public WebObject {
 public:
  struct Services {
    std::shared_ptr<MultiLevelFileStorage> fileStorage;
    std::shared_ptr<FileTransfer> transfer;
    std::shared_ptr<FileChooser> chooser;
    // Downloads wait here until they are stored.
    std::filesystem::path temporaryDirectory;
  };
  explicit FileWebObject(Services services);

 private:
  void downloadFile(const WebRequest& request);
  void uploadFile(const WebRequest& request);
  void openFilePanel(const WebRequest& request);

  Services services_;
};

struct WriteTextRequest {
  std::string text;
  std::string path;
  bool isProtected = false;
};
struct DownloadFileRequest {
  std::string url;
  std::string path;
  bool isProtected = false;
};
struct UploadFileRequest {
  std::string url;
  std::string path;
  std::vector<std::pair<std::string, std::string>> parameters;  // in the page's order
  // Read from the raw bytes so that the parameters keep their order.
  static UploadFileRequest fromParameterBytes(std::string_view bytes);
};
struct CancelTransferRequest {
  std::string url;
};
struct FileSelectionRequest {
  std::vector<std::string> types;
  bool multiple = false;
};
void from_json(const nlohmann::json& json, WriteTextRequest& request);
void from_json(const nlohmann::json& json, DownloadFileRequest& request);
void from_json(const nlohmann::json& json, CancelTransferRequest& request);
void from_json(const nlohmann::json& json, FileSelectionRequest& request);

struct FileProgressResponse {
  int64_t bytesUploaded = 0;
  int64_t totalBytes = 0;
};
void to_json(nlohmann::json& json, const FileProgressResponse& response);

}  // namespace atelier
