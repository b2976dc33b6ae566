#include "bundle_builder.h"
#include "core/hashing.h"
#include "core/resources.h"
#include "archive_stream.h"
#include "release.h"
#include "stored_zip.h"
#include "support/http_client.h"
#include "support/test_environment.h"
#include "update_server.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;
using tools::UpdateServer;

using Files = std::map<std::string, std::string>;

void writeFiles(const fs::path& folder, const Files& files) {
  for (const auto& [path, content] : files) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << content;
  }
}

// Every entry of a ZIP archive with its bytes; nothing when it does not read
// back whole (CRC-32 and sizes checked by minizip).
std::optional<Files> unzipAll(const fs::path& archive) {
  unzFile zip = unzOpen64(archive.c_str());
  if (!zip) return std::nullopt;
  Files files;
  bool whole = true;
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK && whole; status = unzGoToNextFile(zip)) {
    char name[4096];
    unz_file_info64 info{};
    whole = unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
            info.compression_method == 0 && unzOpenCurrentFile(zip) == UNZ_OK;
    std::string data;
    char piece[1 << 16];
    for (int got; whole && (got = unzReadCurrentFile(zip, piece, sizeof piece)) != 0;) {
      if (got < 0) whole = false; else data.append(piece, static_cast<size_t>(got));
    }
    whole = whole && unzCloseCurrentFile(zip) == UNZ_OK;
    files[name] = std::move(data);
  }
  unzClose(zip);
  if (!whole) return std::nullopt;
  return files;
}

std::string mapOf(const std::vector<std::string>& paths) {
  std::string json = R"({"ts":1,"files":[)";
  for (size_t i = 0; i < paths.size(); ++i) {
    json += (i ? "," : "") + std::string(R"({"path":")") + paths[i] + R"(","md5":"x","ts":1,"size":1})";
  }
  return json + "]}";
}

std::string post(uint16_t port, const std::string& body) {
  return requestText("POST", "/missing", port, "Content-Type: application/json\r\n", body);
}

// The peak resident memory of this process, in bytes, since the last reset.
uint64_t peakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// POSTs and writes the answer's body to a file as it arrives; the status,
// the Content-Length and the bytes received.
struct Download {
  int status = 0;
  uint64_t contentLength = 0, received = 0;
};
Download downloadTo(uint16_t port, const std::string& request, const fs::path& file) {
  Download result;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return result;
  ::send(fd, request.data(), request.size(), 0);
  std::ofstream out(file, std::ios::binary);
  std::string head;
  char piece[1 << 16];
  for (ssize_t got; (got = ::recv(fd, piece, sizeof piece, 0)) > 0;) {
    std::string_view bytes(piece, static_cast<size_t>(got));
    if (result.status == 0) {
      head.append(bytes);
      auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      result.status = std::stoi(head.substr(9, 3));
      auto length = head.find("Content-Length: ");
      if (length != std::string::npos && length < end) result.contentLength = std::stoull(head.substr(length + 16));
      bytes = std::string_view(head).substr(end + 4);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      result.received += bytes.size();
      head.clear();
    } else {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      result.received += bytes.size();
    }
    if (result.status != 0 && result.received >= result.contentLength) break;
  }
  ::close(fd);
  return result;
}

TEST(UpdateServer, TheFileMapCarriesItsTagAndAMatchingTagGets304) {
  auto folder = freshDirectory("update-server-map");
  writeFiles(folder, {{"index.html", "<html>"}, {"js/app.js", "app()"}});
  UpdateServer server({.folder = folder, .timestamp = 9, .cacheMaxAge = 120});
  auto port = server.start();
  ASSERT_TRUE(port);

  auto first = test::exchange(*port, requestText("GET", "/filemap.json", *port));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, server.fileMap().encode());
  auto etag = first->header("etag");
  ASSERT_TRUE(etag);
  EXPECT_EQ(*etag, "\"" + hashedKey(first->body) + "\"");
  EXPECT_EQ(first->header("cache-control"), "public, max-age=120");

  struct Case {
    std::string ifNoneMatch;
    int status;
  };
  for (const auto& [tags, status] : {Case{*etag, 304}, Case{"\"other\", " + *etag, 304}, Case{"W/" + *etag, 304},
                                     Case{"*", 304}, Case{"\"other\"", 200}}) {
    SCOPED_TRACE(tags);
    auto again = test::exchange(*port, requestText("GET", "/filemap.json", *port, "If-None-Match: " + tags + "\r\n"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, status);
    EXPECT_EQ(again->header("etag"), etag);
    EXPECT_EQ(again->body.empty(), status == 304);
  }

  // A changed folder is a new release with a new tag.
  writeFiles(folder, {{"js/app.js", "app(2)"}});
  auto changed = test::exchange(*port, requestText("GET", "/filemap.json", *port, "If-None-Match: " + *etag + "\r\n"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->header("etag"), etag);
}

TEST(UpdateServer, RefusesRequestsBeyondItsBoundsAndUnknownFiles) {
  auto folder = freshDirectory("update-server-bounds");
  writeFiles(folder, {{"a.js", "a"}, {"b.js", "b"}, {"c.js", "c"}});
  UpdateServer server({.folder = folder, .maxRequestBytes = 2048, .maxFiles = 2});
  auto port = server.start();
  ASSERT_TRUE(port);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"no file map", post(*port, "not json"), 400},
      {"a file the release lacks", post(*port, mapOf({"a.js", "z.js"})), 404},
      {"a path climbing out", post(*port, mapOf({"../secret"})), 404},
      {"a file asked twice", post(*port, mapOf({"a.js", "a.js"})), 400},
      {"too many files", post(*port, mapOf({"a.js", "b.js", "c.js"})), 413},
      {"too large a body", post(*port, mapOf({"a.js"}) + std::string(4096, ' ')), 413},
      {"GET of the missing files", requestText("GET", "/missing", *port), 405},
      {"another path", requestText("GET", "/other", *port), 404},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    auto answer = test::exchange(*port, refusal.request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, refusal.status) << answer->body;
  }
}

// 5,000 files (82 MB) go out as one archive of exactly the announced length
// while the server's memory stays far below the archive's size.
TEST(UpdateServer, StreamsAManyFileArchiveWithFlatMemory) {
  auto folder = freshDirectory("update-server-many");
  std::vector<std::string> paths;
  std::string content(16 * 1024, 'x');
  for (int i = 0; i < 5000; ++i) {
    auto path = "dir" + std::to_string(i % 50) + "/file-" + std::to_string(i) + ".js";
    content[0] = static_cast<char>('a' + i % 26);
    writeFiles(folder, {{path, content}});
    paths.push_back(path);
  }
  UpdateServer server({.folder = folder, .timestamp = 3});
  auto port = server.start();
  ASSERT_TRUE(port);
  ASSERT_TRUE(server.release());  // listed before the measurement

  auto archive = freshDirectory("update-server-many-out") / "missing.zip";
  resetPeakResident();
  auto before = peakResident();
  auto download = downloadTo(*port, post(*port, mapOf(paths)), archive);
  auto growth = peakResident() - before;
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.received, download.contentLength);
  EXPECT_EQ(fs::file_size(archive), download.contentLength);
  EXPECT_GT(download.contentLength, uint64_t{5000} * 16 * 1024);
#if !defined(__SANITIZE_ADDRESS__)  // its quarantine of freed memory makes peak figures meaningless
  EXPECT_LT(growth, uint64_t{24} << 20) << "the archive is not held in memory";
#else
  (void)growth;
#endif

  auto files = unzipAll(archive);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 5000u);
  content[0] = static_cast<char>('a' + 4999 % 26);
  EXPECT_EQ(files->at("dir49/file-4999.js"), content);
}

// A release given as the bundle tool's database: its stored map byte for
// byte, and its JSON files (stored deflated) come out as they were.
TEST(UpdateServer, ServesTheBundleToolsDatabase) {
  auto root = freshDirectory("update-server-db");
  Files web{{"index.html", "<html>"}, {"config/app.json", R"({"name":"x"})"}, {"empty.txt", ""}};
  writeFiles(root / "web", web);
  tools::BundleBuild build{.folder = root / "web", .output = root / "bundle.db", .timestamp = 42};
  ASSERT_TRUE(build.run());
  UpdateServer server({.database = root / "bundle.db"});
  auto port = server.start();
  ASSERT_TRUE(port);

  auto map = test::exchange(*port, requestText("GET", "/filemap.json", *port));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->status, 200);
  EXPECT_EQ(server.fileMap().ts, 42);
  EXPECT_EQ(server.fileMap().files->size(), 3u);

  auto archive = root / "missing.zip";
  auto download = downloadTo(*port, post(*port, mapOf({"config/app.json", "index.html", "empty.txt"})), archive);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.received, download.contentLength);
  EXPECT_EQ(unzipAll(archive), web);
}

// Publishing: a release renamed over the served database is what the next
// request gets, while the first release's connection still holds its file.
TEST(UpdateServer, ServesTheReleaseRenamedOverItsDatabase) {
  auto root = freshDirectory("update-server-publish");
  writeFiles(root / "v1", {{"index.html", "<html>1"}});
  writeFiles(root / "v2", {{"index.html", "<html>2"}, {"app.js", "go()"}});
  ASSERT_TRUE((tools::BundleBuild{.folder = root / "v1", .output = root / "current.db", .timestamp = 1}.run()));
  UpdateServer server({.database = root / "current.db"});
  auto port = server.start();
  ASSERT_TRUE(port);
  ASSERT_EQ(downloadTo(*port, post(*port, mapOf({"index.html"})), root / "first.zip").status, 200);

  ASSERT_TRUE((tools::BundleBuild{.folder = root / "v2", .output = root / "next.db", .timestamp = 2}.run()));
  fs::rename(root / "next.db", root / "current.db");
  auto map = test::exchange(*port, requestText("GET", "/filemap.json", *port));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->status, 200);
  EXPECT_EQ(server.fileMap().ts, 2);
  auto archive = root / "second.zip";
  auto download = downloadTo(*port, post(*port, mapOf({"app.js", "index.html"})), archive);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(unzipAll(archive), (Files{{"app.js", "go()"}, {"index.html", "<html>2"}}));
}

// A release in memory, for archives no folder need hold.
class MemoryRelease : public tools::Release {
 public:
  explicit MemoryRelease(size_t count) {
    for (size_t i = 0; i < count; ++i) files_["f" + std::to_string(i)] = {1, tools::crc32Of("z"), 0};
    setFileMap("{}");
  }
  std::expected<std::unique_ptr<tools::FileReader>, std::string> open(const std::string&) const override {
    return std::make_unique<tools::MemoryReader>("z");
  }
};

// More entries than the classic end record can count: the ZIP64 records
// take over, and the announced length is still exact.
TEST(StoredZipLayout, MoreThan65535EntriesUseZip64Records) {
  constexpr size_t kCount = 70'000;
  auto release = std::make_shared<MemoryRelease>(kCount);
  std::vector<tools::StoredZipLayout::Entry> entries;
  for (size_t i = 0; i < kCount; ++i) entries.push_back({"f" + std::to_string(i), 1, tools::crc32Of("z"), 1'700'000'000});
  auto layout = std::make_shared<const tools::StoredZipLayout>(std::move(entries));
  std::string bytes;
  {
    tools::ArchiveStream stream(release, layout);
    char piece[4096];
    for (;;) {
      auto got = stream.next(piece, sizeof piece);
      ASSERT_TRUE(got) << got.error();
      if (*got == 0) break;
      bytes.append(piece, *got);
    }
  }
  EXPECT_EQ(bytes.size(), layout->totalSize());
  auto file = freshDirectory("zip64") / "many.zip";
  std::ofstream(file, std::ios::binary) << bytes;
  auto files = unzipAll(file);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), kCount);
  EXPECT_EQ(files->at("f69999"), "z");
}

}  // namespace
}  // namespace atelier::test
