/*
 * Tests the development update server and the pieces it builds answers from. Each server test
 * writes a release as a folder or as a bundle-tool database, starts an UpdateServer, and talks to
 * it over loopback. GET /filemap.json returns the encoded map with an ETag, and POST /missing with
 * a file map returns a stored ZIP of the listed files, which the tests save and read back with
 * minizip. The helpers build map bodies, stream an answer to disk while watching peak memory, and
 * send several requests on one connection. The later tests drive StoredZipLayout, ArchiveStream,
 * SealedArchive and ZipAnswerCache directly over a release held in memory.
 */
#include "bundle_builder.h"
#include "core/hashing.h"
#include "core/resources.h"
#include "archive_stream.h"
#include "release.h"
#include "sealed_archive.h"
#include "stored_zip.h"
#include "support/http_client.h"
#include "support/test_environment.h"
#include "update_server.h"
#include "zip_answer_cache.h"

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

// Unlike writeWebFolder, this leaves existing files in place and only adds or overwrites the given
// ones.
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
  // The loop stops at the end of the list or at the first entry that fails.
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK && whole; status = unzGoToNextFile(zip)) {
    char name[4096];
    unz_file_info64 info{};
    // Only stored entries (method 0) count as whole, because the server's archives store their
    // files without compression.
    whole = unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
            info.compression_method == 0 && unzOpenCurrentFile(zip) == UNZ_OK;
    std::string data;
    char piece[1 << 16];
    // A read returns 0 at the end of the entry and a negative value on an error.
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

// Builds a map body for the listed paths, with fixed placeholder fields: {"a.js"} gives
// {"ts":1,"files":[{"path":"a.js","md5":"x","ts":1,"size":1}]}.
std::string mapOf(const std::vector<std::string>& paths) {
  std::string json = R"({"ts":1,"files":[)";
  for (size_t i = 0; i < paths.size(); ++i) {
    json += (i ? "," : "") + std::string(R"({"path":")") + paths[i] + R"(","md5":"x","ts":1,"size":1})";
  }
  return json + "]}";
}

std::string post(uint16_t port, const std::string& body) {
  // Returns the full request text, not an answer; callers send it.
  return requestText("POST", "/missing", port, "Content-Type: application/json\r\n", body);
}

// The peak resident memory of this process, in bytes, since the last reset.
uint64_t peakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // VmHWM is given in kB: "VmHWM:    2048 kB" yields 2048 * 1024 bytes, and stoull skips the
    // spaces and stops at " kB".
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// Writing 5 to clear_refs resets this process's peak resident size on Linux.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// POSTs and writes the answer's body to a file as it arrives; the status,
// the Content-Length and the bytes received.
struct Download {
  int status = 0;
  uint64_t contentLength = 0, received = 0;
};
// Talks over a bare socket, so the answer's body goes to disk as it arrives instead of being held
// in memory.
Download downloadTo(uint16_t port, const std::string& request, const fs::path& file) {
  Download result;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection returns status 0, which the callers' status checks catch.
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
      // The head is not complete yet, so the next read keeps adding to it.
      if (end == std::string::npos) continue;
      // In "HTTP/1.1 200 OK", characters 9 to 11 hold the status code.
      result.status = std::stoi(head.substr(9, 3));
      auto length = head.find("Content-Length: ");
      // The search is case-sensitive and counts only a match inside the head.
      if (length != std::string::npos && length < end) result.contentLength = std::stoull(head.substr(length + 16));
      // Any bytes after the blank line in the same read already belong to the body.
      bytes = std::string_view(head).substr(end + 4);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      result.received += bytes.size();
      head.clear();
    } else {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      result.received += bytes.size();
    }
    // Stops once the announced length has arrived, so a kept-alive connection does not block recv;
    // without a Content-Length, that means right after the head.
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
  // The tag is the hash of the body, in quotes.
  EXPECT_EQ(*etag, "\"" + hashedKey(first->body) + "\"");
  EXPECT_EQ(first->header("cache-control"), "public, max-age=120");

  struct Case {
    std::string ifNoneMatch;
    int status;
  };
  // A matching tag, a list holding it, its weak form and "*" each give 304; an unrelated tag gives
  // 200.
  for (const auto& [tags, status] : {Case{*etag, 304}, Case{"\"other\", " + *etag, 304}, Case{"W/" + *etag, 304},
                                     Case{"*", 304}, Case{"\"other\"", 200}}) {
    SCOPED_TRACE(tags);
    auto again = test::exchange(*port, requestText("GET", "/filemap.json", *port, "If-None-Match: " + tags + "\r\n"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, status);
    EXPECT_EQ(again->header("etag"), etag);
    // A 304 carries the tag but no body.
    EXPECT_EQ(again->body.empty(), status == 304);
  }

  // A changed folder is a new release with a new tag.
  writeFiles(folder, {{"js/app.js", "app(2)"}});
  // After the folder changes, the old tag no longer matches, so the full map comes back.
  auto changed = test::exchange(*port, requestText("GET", "/filemap.json", *port, "If-None-Match: " + *etag + "\r\n"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->header("etag"), etag);
}

TEST(UpdateServer, RefusesRequestsBeyondItsBoundsAndUnknownFiles) {
  auto folder = freshDirectory("update-server-bounds");
  writeFiles(folder, {{"a.js", "a"}, {"b.js", "b"}, {"c.js", "c"}});
  // A bound of 2048 request bytes and 2 files per request, which the cases below exceed on
  // purpose.
  UpdateServer server({.folder = folder, .maxRequestBytes = 2048, .maxFiles = 2});
  auto port = server.start();
  ASSERT_TRUE(port);
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // 4096 spaces push a small body past the 2048-byte bound, and three paths exceed the two-file
  // bound.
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
  // 5000 files of 16 KiB in 50 folders, 81,920,000 bytes in all; the first byte varies, so the
  // files are not all alike.
  for (int i = 0; i < 5000; ++i) {
    auto path = "dir" + std::to_string(i % 50) + "/file-" + std::to_string(i) + ".js";
    content[0] = static_cast<char>('a' + i % 26);
    writeFiles(folder, {{path, content}});
    paths.push_back(path);
  }
  UpdateServer server({.folder = folder, .timestamp = 3});
  auto port = server.start();
  ASSERT_TRUE(port);
  // Listing the release first keeps its cost out of the memory measurement.
  ASSERT_TRUE(server.release());  // listed before the measurement

  auto archive = freshDirectory("update-server-many-out") / "missing.zip";
  resetPeakResident();
  auto before = peakResident();
  auto download = downloadTo(*port, post(*port, mapOf(paths)), archive);
  auto growth = peakResident() - before;
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.received, download.contentLength);
  EXPECT_EQ(fs::file_size(archive), download.contentLength);
  // The archive must exceed the content alone, since each entry adds headers.
  EXPECT_GT(download.contentLength, uint64_t{5000} * 16 * 1024);
#if !defined(__SANITIZE_ADDRESS__)  // its quarantine of freed memory makes peak figures meaningless
  // A growth of at most 24 MiB, against an archive of about 82 MB.
  EXPECT_LT(growth, uint64_t{24} << 20) << "the archive is not held in memory";
#else
  (void)growth;
#endif

  auto files = unzipAll(archive);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 5000u);
  // File 4999 starts with 'a' + 4999 % 26, that is 'a' + 7, which is 'h'.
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
  // The three web files make three map entries, the empty one included.
  EXPECT_EQ(server.fileMap().files->size(), 3u);

  auto archive = root / "missing.zip";
  auto download = downloadTo(*port, post(*port, mapOf({"config/app.json", "index.html", "empty.txt"})), archive);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.received, download.contentLength);
  // Every file, the empty one included, comes back byte for byte.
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
  // A download made before the new release is published.
  ASSERT_EQ(downloadTo(*port, post(*port, mapOf({"index.html"})), root / "first.zip").status, 200);

  ASSERT_TRUE((tools::BundleBuild{.folder = root / "v2", .output = root / "next.db", .timestamp = 2}.run()));
  // The rename replaces current.db; the next map and archive must come from the second release.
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

// Answers on one kept-alive connection, in order.
std::vector<ClientResponse> answersOf(uint16_t port, const std::vector<std::string>& requests) {
  // All requests share one kept-alive connection; the loop stops at the first unreadable answer,
  // so fewer answers means the connection broke.
  RawConnection connection(port);
  std::vector<ClientResponse> answers;
  for (const auto& request : requests) {
    connection.send(request);
    auto answer = connection.readResponse();
    if (!answer) break;
    answers.push_back(std::move(*answer));
  }
  return answers;
}

// An archive sent whole from the server's memory is the streamed archive
// byte for byte, headers too, and the connection goes on after it.
TEST(UpdateServer, AKeptArchiveIsTheStreamedOneByteForByte) {
  auto root = freshDirectory("update-server-kept");
  writeFiles(root / "web", {{"index.html", "<html>"}, {"config/app.json", R"({"name":"x"})"}, {"empty.txt", ""},
                            {"img/\xc3\xa9t\xc3\xa9.png", std::string(70'000, '\x89')}});
  ASSERT_TRUE((tools::BundleBuild{.folder = root / "web", .output = root / "bundle.db", .timestamp = 5}.run()));
  // archiveCacheBytes 0 leaves this server nothing to keep, so it streams every archive; the other
  // server keeps archives by default.
  UpdateServer streaming({.database = root / "bundle.db", .archiveCacheBytes = 0});
  UpdateServer keeping({.database = root / "bundle.db"});
  auto streamingPort = streaming.start();
  auto keepingPort = keeping.start();
  ASSERT_TRUE(streamingPort && keepingPort);

  const std::vector<std::string> asked[] = {
      {"index.html"},
      {"img/\xc3\xa9t\xc3\xa9.png", "empty.txt", "config/app.json", "index.html"},
      {"index.html", "img/\xc3\xa9t\xc3\xa9.png"},  // the same files in another order are another archive
      {},
  };
  for (const auto& paths : asked) {
    SCOPED_TRACE(mapOf(paths));
    auto streamed = answersOf(*streamingPort, {post(*streamingPort, mapOf(paths))});
    // Made and kept, then sent from what was kept; the map after it shows the connection is sound.
    auto kept = answersOf(*keepingPort, {post(*keepingPort, mapOf(paths)), post(*keepingPort, mapOf(paths)),
                                         requestText("GET", "/filemap.json", *keepingPort)});
    ASSERT_EQ(streamed.size(), 1u);
    ASSERT_EQ(kept.size(), 3u);
    ASSERT_EQ(streamed[0].status, 200) << streamed[0].body;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(kept[i].status, 200);
      // The headers must match exactly, Content-Length included.
      EXPECT_EQ(kept[i].headers, streamed[0].headers);
      // EXPECT_TRUE keeps a failure from printing two large binary bodies.
      EXPECT_TRUE(kept[i].body == streamed[0].body) << "answer " << i << " differs";
    }
    EXPECT_EQ(kept[2].status, 200);
    EXPECT_EQ(kept[2].body, keeping.fileMap().encode());
  }
  auto file = root / "kept.zip";
  std::ofstream(file, std::ios::binary)
      << answersOf(*keepingPort, {post(*keepingPort, mapOf({"config/app.json", "empty.txt"}))}).at(0).body;
  EXPECT_EQ(unzipAll(file), (Files{{"config/app.json", R"({"name":"x"})"}, {"empty.txt", ""}}));
}

// A published release never gets the archives made for the one before,
// though the same paths are asked for and the files keep their sizes.
TEST(UpdateServer, ANewReleaseIsNotAnsweredWithTheLastOnesArchives) {
  enum class Source { folder, database };
  for (auto kind : {Source::folder, Source::database}) {
    SCOPED_TRACE(kind == Source::folder ? "a folder" : "a database");
    auto root = freshDirectory("update-server-next-release");
    writeFiles(root / "web", {{"index.html", "<html>1"}, {"app.js", "go(1)"}});
    if (kind == Source::database) {
      ASSERT_TRUE((tools::BundleBuild{.folder = root / "web", .output = root / "current.db", .timestamp = 1}.run()));
    }
    UpdateServer server(kind == Source::folder ? UpdateServer::Options{.folder = root / "web", .timestamp = 1}
                                               : UpdateServer::Options{.database = root / "current.db"});
    auto port = server.start();
    ASSERT_TRUE(port);
    auto unzipped = [&](const std::string& name) -> std::optional<Files> {
      auto answers = answersOf(*port, {post(*port, mapOf({"app.js", "index.html"}))});
      if (answers.size() != 1 || answers[0].status != 200) return std::nullopt;
      std::ofstream(root / name, std::ios::binary) << answers[0].body;
      return unzipAll(root / name);
    };
    auto first = unzipped("first.zip");
    ASSERT_EQ(unzipped("again.zip"), first);
    EXPECT_EQ(first, (Files{{"app.js", "go(1)"}, {"index.html", "<html>1"}}));

    // The new contents have the same lengths as the old ones, so the paths and sizes asked for are
    // unchanged and only the release differs.
    writeFiles(root / "web", {{"index.html", "<html>2"}, {"app.js", "go(2)"}});
    if (kind == Source::database) {
      ASSERT_TRUE((tools::BundleBuild{.folder = root / "web", .output = root / "next.db", .timestamp = 2}.run()));
      fs::rename(root / "next.db", root / "current.db");
    }
    // The archive must hold the new contents, not the ones kept for the earlier release.
    EXPECT_EQ(unzipped("second.zip"), (Files{{"app.js", "go(2)"}, {"index.html", "<html>2"}}));
  }
}

// A release in memory, for archives no folder need hold.
class MemoryRelease : public tools::Release {
 public:
  explicit MemoryRelease(size_t count) {
    // Names f0, f1 and so on, each with one byte and the CRC-32 of "z"; open() below gives "z" for
    // any path.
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
  // More than 65,535 entries, the most the classic end record can count.
  constexpr size_t kCount = 70'000;
  auto release = std::make_shared<MemoryRelease>(kCount);
  std::vector<tools::StoredZipLayout::Entry> entries;
  for (size_t i = 0; i < kCount; ++i) entries.push_back({"f" + std::to_string(i), 1, tools::crc32Of("z"), 1'700'000'000});
  auto layout = std::make_shared<const tools::StoredZipLayout>(std::move(entries));
  std::string bytes;
  {
    // The stream is scoped, so it is destroyed before its bytes are written to a file.
    tools::ArchiveStream stream(release, layout);
    char piece[4096];
    for (;;) {
      auto got = stream.next(piece, sizeof piece);
      // next() returns the number of bytes written into piece, where 0 means the archive is
      // finished, or an error.
      ASSERT_TRUE(got) << got.error();
      if (*got == 0) break;
      bytes.append(piece, *got);
    }
  }
  // totalSize() is computed from the layout alone, before any bytes are read, and must equal what
  // the stream produced.
  EXPECT_EQ(bytes.size(), layout->totalSize());
  auto file = freshDirectory("zip64") / "many.zip";
  std::ofstream(file, std::ios::binary) << bytes;
  auto files = unzipAll(file);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), kCount);
  EXPECT_EQ(files->at("f69999"), "z");
}

// Entries of the given size; a size above 1 makes each file shorter than its entry, since the
// release's files hold one byte.
std::shared_ptr<const tools::StoredZipLayout> layoutOf(const std::vector<std::string>& names, uint64_t size = 1) {
  std::vector<tools::StoredZipLayout::Entry> entries;
  for (const auto& name : names) entries.push_back({name, size, tools::crc32Of("z"), 1'700'000'000});
  return std::make_shared<const tools::StoredZipLayout>(std::move(entries));
}

std::vector<OVLFilemap::File> filesOf(const std::vector<std::string>& names) {
  std::vector<OVLFilemap::File> files;
  // Only the paths are set, which is all the cache keys in these tests read.
  for (const auto& name : names) files.push_back({.path = name});
  return files;
}

// A kept archive reads back as the stream made it, and nothing can write
// into it afterwards: every answer shares it.
TEST(SealedArchive, HoldsTheStreamedBytesAndRefusesChange) {
  auto release = std::make_shared<MemoryRelease>(3);
  auto layout = layoutOf({"f2", "f0", "f1"});
  std::string streamed;
  tools::ArchiveStream stream(release, layout);
  // Seven bytes at a time cuts headers and data at uneven places, so a stream that loses its place
  // between calls would show.
  char piece[7];  // small pieces: headers and data cut at odd places
  for (auto got = stream.next(piece, sizeof piece); got && *got; got = stream.next(piece, sizeof piece)) {
    streamed.append(piece, *got);
  }
  ASSERT_EQ(streamed.size(), layout->totalSize());

  auto archive = tools::SealedArchive::make(release, layout);
  ASSERT_TRUE(archive) << archive.error().reason;
  ASSERT_EQ((*archive)->size(), streamed.size());
  std::string kept(streamed.size(), '\0');
  ASSERT_EQ(::pread((*archive)->descriptor(), kept.data(), kept.size(), 0), static_cast<ssize_t>(kept.size()));
  EXPECT_TRUE(kept == streamed);
  // The sealed file refuses both writing and truncation through its descriptor.
  EXPECT_EQ(::pwrite((*archive)->descriptor(), "x", 1, 0), -1);
  EXPECT_EQ(::ftruncate((*archive)->descriptor(), 1), -1);
}

// A file shorter than the layout says fails the archive instead of making a short one.
TEST(SealedArchive, AFileShorterThanItsEntryIsAnError) {
  auto release = std::make_shared<MemoryRelease>(2);
  // Entries of 2 bytes, while each file yields only "z".
  auto archive = tools::SealedArchive::make(release, layoutOf({"f0", "f1"}, 2));
  ASSERT_FALSE(archive);
  EXPECT_TRUE(archive.error().unreadable);
  // The error names the first file that came up short.
  EXPECT_NE(archive.error().reason.find("f0"), std::string::npos) << archive.error().reason;
}

// Within its bound the cache keeps what was sent most recently; an archive
// over a quarter of the bound is not kept; another release drops everything.
TEST(ZipAnswerCache, KeepsTheRecentWithinItsBoundForOneReleaseOnly) {
  auto release = std::make_shared<MemoryRelease>(8);
  const std::vector<std::vector<std::string>> asked{{"f0"}, {"f1"}, {"f2"}, {"f3"}, {"f4"}};
  std::vector<tools::ZipAnswerCache::Answer> archives;
  for (const auto& names : asked) archives.push_back(tools::SealedArchive::make(release, layoutOf(names)).value());
  // The cache charges each archive's size plus its key's length; all five archives have one entry
  // with a two-character name, so each costs the same.
  const uint64_t each = archives[0]->size() + tools::ZipAnswerCache::keyOf(filesOf(asked[0])).size();
  tools::ZipAnswerCache cache(4 * each);
  auto keyOf = [](const std::vector<std::string>& names) { return tools::ZipAnswerCache::keyOf(filesOf(names)); };

  // keep() returns the archive it holds for the key, here the one just given.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cache.keep(release, keyOf(asked[i]), archives[i]), archives[i]);
  EXPECT_EQ(cache.size(), 4 * each);
  // find() also makes the archive the most recently used, so the order is now f1, f2, f3, f0.
  EXPECT_EQ(cache.find(release, keyOf(asked[0])), archives[0]);  // now the most recent
  auto again = tools::SealedArchive::make(release, layoutOf(asked[0])).value();
  // For a key already kept, keep() returns the archive held before and keeps no second copy.
  EXPECT_EQ(cache.keep(release, keyOf(asked[0]), again), archives[0]) << "the one kept first is sent";
  // With the cache full, the fifth archive pushes out f1, the least recently used.
  cache.keep(release, keyOf(asked[4]), archives[4]);
  EXPECT_EQ(cache.find(release, keyOf(asked[1])), nullptr) << "the least recently sent went";
  for (size_t i : {0, 2, 3, 4}) EXPECT_EQ(cache.find(release, keyOf(asked[i])), archives[i]) << i;
  EXPECT_EQ(cache.size(), 4 * each);

  const std::vector<std::string> many{"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
  auto large = tools::SealedArchive::make(release, layoutOf(many)).value();
  // The eight-entry archive is larger than one quarter of the bound, so it is returned but not
  // stored.
  EXPECT_FALSE(cache.keeps(large->size()));
  EXPECT_EQ(cache.keep(release, keyOf(many), large), large);
  EXPECT_EQ(cache.find(release, keyOf(many)), nullptr);

  // Each kept archive holds a descriptor: their count is bounded too.
  tools::ZipAnswerCache few(64 * each, 2);
  for (size_t i = 0; i < 3; ++i) few.keep(release, keyOf(asked[i]), archives[i]);
  // The third keep pushes out the first archive.
  EXPECT_EQ(few.find(release, keyOf(asked[0])), nullptr);
  EXPECT_EQ(few.size(), 2 * each);

  // Paths that run together differently are other archives.
  EXPECT_NE(keyOf({"f1", "f2"}), keyOf({"f1f", "2"}));
  EXPECT_NE(keyOf({"f1", "f2"}), keyOf({"f2", "f1"}));

  auto next = std::make_shared<MemoryRelease>(8);
  // Asking with another release empties the cache, so even the first release finds nothing
  // afterwards.
  EXPECT_EQ(cache.find(next, keyOf(asked[0])), nullptr);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find(release, keyOf(asked[0])), nullptr);
}

}  // namespace
}  // namespace atelier::test
