#pragma once

#include "core/user_defaults.h"
#include "http/http_client.h"
#include "http/http_server.h"
#include "transfer/file_transfer.h"
#include "storage/bundle_storages.h"
#include "update_server.h"
#include "updates/incremental_update_manager.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace atelier::test {

using WebFiles = std::map<std::string, std::string>;

// Writes the files below the folder (made fresh).
void writeWebFolder(const std::filesystem::path& folder, const WebFiles& files);
// A database like the shipped one: the files and their map with this "ts".
std::shared_ptr<UpdatedBundleStorage> makeShippedDatabase(const std::filesystem::path& directory,
                                                          const WebFiles& files, int64_t ts);
// What a database holds at a path, decompressed; nothing when absent.
std::optional<std::string> storedFile(const DatabaseStorage& storage, const std::string& path);

// A shipped web application (version 1), an update folder, the user
// defaults and a development update server serving a second version.
class UpdateFixture {
 public:
  UpdateFixture(const WebFiles& shipped, const WebFiles& served, int64_t servedTs = 2);
  ~UpdateFixture();
  // A manager as the application builds it (a short install delay).
  std::shared_ptr<IncrementalUpdateManager> makeManager(const std::string& version = "1.0");

  std::filesystem::path root, servedFolder;
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<UpdatedBundleStorage> shipped, updated;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>(std::nullopt);
  std::shared_ptr<FileTransfer> transfer;
  std::unique_ptr<tools::UpdateServer> server;
};

}  // namespace atelier::test
