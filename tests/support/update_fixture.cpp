/*
 * Builds the on-disk setup the incremental-update tests run against, all below one fresh root.
 * That setup is a shipped database holding files and their map at ts 1, an empty update storage,
 * user defaults, and a development update server serving a folder at servedTs. makeManager wires
 * an IncrementalUpdateManager to these pieces through one FileTransfer, which later calls reuse.
 */
#include "support/update_fixture.h"

#include "core/hashing.h"
#include "support/test_environment.h"
#include "app/file_transfer_downloader.h"

#include <fstream>

namespace atelier::test {
namespace fs = std::filesystem;

void writeWebFolder(const fs::path& folder, const WebFiles& files) {
  // Clearing first means files from an earlier call do not remain in the served release.
  fs::remove_all(folder);
  for (const auto& [path, content] : files) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << content;
  }
}

std::shared_ptr<UpdatedBundleStorage> makeShippedDatabase(const fs::path& directory, const WebFiles& files,
                                                          int64_t ts) {
  fs::create_directories(directory);
  auto storage = std::make_shared<UpdatedBundleStorage>(directory);
  // Each file's map entry is its path, the hash of its content, ts 1 and its byte size.
  OVLFilemap map{ts, std::vector<OVLFilemap::File>{}};
  for (const auto& [path, content] : files) {
    storage->createFile(content, path, true);
    map.files->push_back({path, hashedKey(content), 1, static_cast<int64_t>(content.size())});
  }
  // The map goes in after every file, under the name the update manager reads the file list from.
  storage->createFile(map.encode(), IncrementalUpdateManager::fileListName, true);
  return storage;
}

std::optional<std::string> storedFile(const DatabaseStorage& storage, const std::string& path) {
  auto data = storage.contents(path);
  if (!data) return std::nullopt;
  return *data;
}

UpdateFixture::UpdateFixture(const WebFiles& shippedFiles, const WebFiles& served, int64_t servedTs)
    : root(freshDirectory("updates")), servedFolder(root / "served") {
  defaults = std::make_shared<UserDefaults>(root / "defaults.json");
  // The shipped map has ts 1, and servedTs defaults to 2, so by default the server's release is
  // the newer one.
  shipped = makeShippedDatabase(root / "shipped", shippedFiles, 1);
  fs::create_directories(root / "Update Storage");
  updated = std::make_shared<UpdatedBundleStorage>(root / "Update Storage");
  writeWebFolder(servedFolder, served);
  server = std::make_unique<tools::UpdateServer>(tools::UpdateServer::Options{.folder = servedFolder, .timestamp = servedTs});
  server->start();
}

UpdateFixture::~UpdateFixture() { server->stop(); }

std::shared_ptr<IncrementalUpdateManager> UpdateFixture::makeManager(const std::string& version) {
  fs::create_directories(root / "tmp");
  // The transfer is made on the first call and shared by every manager this fixture makes.
  if (!transfer) transfer = std::make_shared<FileTransfer>(client, FileTransfer::Options{.temporaryDirectory = root / "tmp"});
  return std::make_shared<IncrementalUpdateManager>(
      std::make_shared<FileTransferDownloader>(transfer), defaults, updated, shipped,
      IncrementalUpdateManager::Configuration{.baseURL = root / "Update Storage",
                                              .applicationVersion = version,
                                              .temporaryDirectory = root / "tmp",
                                              .installDelaySeconds = 0.01});
}

}  // namespace atelier::test
