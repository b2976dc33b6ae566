/*
 * Drives the file bridge object end to end: each test sends a "file.*" call through BridgeHarness,
 * runs the main queue until enough answers arrive, and compares the returned statements word for
 * word. The fixture wires FileWebObject to a two-level storage (protected root first, unprotected
 * root second), a FileTransfer whose HttpClient reaches a plain-HTTP test server answering from
 * the `replies` map, a fake panel provider and a per-test temporary folder. FileAccessPolicy is
 * reset when each fixture is built and destroyed, so files a test made readable do not carry over
 * to the next test. The tests cover storage queries, binary reads limited to allowed files, the
 * open panel, downloads with archive unpacking and progress, and uploads.
 */
#include "app/file_open.h"
#include "core/app_paths.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/json_writer.h"
#include "core/main_queue.h"
#include "http/file_access_policy.h"
#include "http/local_url.h"
#include "http/proxy_address.h"
#include "storage/file_system_storage.h"
#include "transfer/file_web_object.h"
#include "support/fake_platform.h"
#include "support/bridge_harness.h"
#include "support/tls_test_server.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;

// Creates the parent folders first so a test can write a nested path in one call; binary mode
// keeps the bytes exactly as given, NULs included.
void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Builds the exact answer statement the bridge emits with tag "s", so expected vectors can be
// compared as whole strings.
std::string success(const std::string& payload) { return BridgeHarness::answer("s", payload); }
std::string failure(const std::string& code) { return BridgeHarness::answer("f", code); }

class FileWebObjectTest : public ::testing::Test {
 protected:
  // Port 4321 fixes the local base address that getLocalBaseURL and the "_file" addresses in the
  // upload tests rely on.
  FileWebObjectTest() {
    FileAccessPolicy::resetForTesting();
    ProxyAddress::setPort(4321);
    auto archive = freshDirectory("zip") / "pack.zip";
    // One entry sits in a subfolder, so unpacking must create folders as well as files.
    writeZip(archive, {{"a/1.txt", "one"}, {"b.txt", "bee"}});
    // If the archive cannot be read back, value_or serves an empty body rather than failing here.
    replies["/pack.zip"] = {200, {}, readFileContents(archive).value_or("")};
  }
  ~FileWebObjectTest() override { FileAccessPolicy::resetForTesting(); }

  // Sends a call; with `finals`, runs the main queue until that many answers
  // other than extra callbacks came.
  std::vector<std::string> call(const std::string& name, const std::string& parameters, size_t finals = 0) {
    bridge.send("file." + name, parameters);
    // Answers to the callback id "x" are the extra progress callbacks, so they do not count toward
    // `finals`.
    auto isFinal = [](const std::string& statement) {
      return BridgeHarness::isAnswer(statement) && !BridgeHarness::isAnswerTo(statement, "x");
    };
    // With finals 0 this predicate holds from the start.
    auto enough = [&](const auto& got) { return BridgeHarness::countOf(got, isFinal) >= finals; };
    return BridgeHarness::withoutRemovals(bridge.awaitUntil(enough));
  }
  // JSON-encodes the text so paths with quotes or backslashes still form a valid JSON string
  // inside the parameters.
  static std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }
  // `parameters` is spliced in unquoted, so callers must pass JSON already, such as "{}".
  std::string uploadRequest(const std::string& path, const std::string& parameters) {
    return R"({"url":")" + server.url("/upload") + R"(","path":)" + quoted(path) + R"(,"parameters":)" + parameters +
           "}";
  }

  // These two roots are declared before `storage`; members are built in declaration order, so the
  // roots exist when the storage levels are made.
  fs::path protectedRoot = freshDirectory("protected");
  fs::path unprotectedRoot = freshDirectory("unprotected");
  // The protected level comes first; the first test shows that a file in it hides a same-named
  // file in the unprotected level.
  std::shared_ptr<MultiLevelFileStorage> storage = std::make_shared<MultiLevelFileStorage>(
      std::vector<std::shared_ptr<FileStorageProtocol>>{
          std::make_shared<FileSystemStorage>(FileSystemStorage::AtDirectory{protectedRoot}, true),
          std::make_shared<FileSystemStorage>(FileSystemStorage::AtDirectory{unprotectedRoot}, false)});
  // Inside the private temporary folder, so an allowed root.
  fs::path temporary = [] {
    // The static counter gives each fixture its own folder within a run: file-web-object-0, then
    // file-web-object-1, and so on.
    static int count = 0;
    auto folder = AppPaths::temporaryDirectory() / ("file-web-object-" + std::to_string(count++));
    fs::create_directories(folder);
    return folder;
  }();
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  // The constructor adds "/pack.zip" to these; any other target gets the 404 below.
  std::map<std::string, TestReply> replies = {{"/plain.txt", {200, {}, "plain"}}, {"/upload", {200, {}, "ok"}}};
  // Any target missing from `replies` gets a 404 with an empty body, which the "/gone" download
  // case relies on.
  TlsTestServer server{[this](const SeenRequest& request) {
                         auto found = replies.find(request.target);
                         return found != replies.end() ? found->second : TestReply{404, {}, ""};
                       },
                       TlsTestServer::Scheme::http};
  // `temporary` is the transfer's working folder; the download tests check that it is empty once a
  // transfer ends.
  std::shared_ptr<FileTransfer> transfer = std::make_shared<FileTransfer>(
      std::make_shared<HttpClient>(std::nullopt), FileTransfer::Options{"test", temporary, 120, "test.queue"});
  // Declared last, so storage, transfer, panels and temporary are already built when the bridge
  // object receives them.
  BridgeHarness bridge{{std::make_shared<FileWebObject>(
      FileWebObject::Services{storage, transfer, std::make_shared<FileOpen>(panels), temporary})}};
};

TEST_F(FileWebObjectTest, StorageFunctionsAnswerTheirCodeThenTheBridgesFailure) {
  // The same relative name exists in both roots; the listing must show "a.woff" only once.
  writeFile(protectedRoot / "fonts" / "a.woff", "a");
  writeFile(unprotectedRoot / "fonts" / "b.woff", "b");
  writeFile(unprotectedRoot / "fonts" / "a.woff", "shadowed");
  // An empty subfolder shows that listDirs reports folders while listFiles leaves them out.
  fs::create_directories(unprotectedRoot / "fonts" / "sub");
  // The content holds multi-byte UTF-8, which readText must pass through unchanged.
  writeFile(unprotectedRoot / "notes.txt", "caf\xc3\xa9");
  struct Case {
    std::string function;
    std::string parameters;
    std::vector<std::string> expected;
  };
  // Refused paths answer their own code first and then 12; "a..b" is refused along with real
  // parent references. writeText to the same path twice succeeds both times, and writeText without
  // a path answers only 12.
  const std::vector<Case> cases = {
      {"listFiles", "\"fonts\"", {success("[\"a.woff\",\"b.woff\"]")}},
      {"listDirs", "\"fonts\"", {success("[\"sub\"]")}},
      {"listFiles", "\"fonts/../..\"", {failure("11"), failure("12")}},
      {"listDirs", "\"..\"", {failure("11"), failure("12")}},
      {"isFile", "\"fonts/a.woff\"", {success("true")}},
      {"isFile", "\"a/../b\"", {failure("11"), failure("12")}},
      {"isDir", "\"fonts\"", {success("true")}},
      {"isDir", "\"missing\"", {failure("100"), failure("12")}},
      {"isDir", "\"a..b\"", {failure("11"), failure("12")}},
      {"readText", "\"notes.txt\"", {success("\"caf\xc3\xa9\"")}},
      {"readText", "\"missing.txt\"", {failure("100"), failure("12")}},
      {"writeText", R"({"text":"hi","path":"w/new.txt","protected":true})", {success("true")}},
      {"writeText", R"({"text":"again","path":"w/new.txt","protected":true})", {success("true")}},
      {"writeText", R"({"text":"hi"})", {failure("12")}},
      {"remove", "\"w/new.txt\"", {success("true")}},
      {"getLocalBaseURL", "\"\"", {success("\"http:\\/\\/localhost:4321\\/_data\"")}},
  };
  // SCOPED_TRACE labels a failing expectation with the function and its parameters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + " " + c.parameters);
    EXPECT_EQ(call(c.function, c.parameters), c.expected);
  }
  // notes.txt exists only in the unprotected root, so its address is built from that root.
  auto uri = writeJSON(LocalURL::fromPath(unprotectedRoot / "notes.txt").url).value();
  EXPECT_EQ(call("uri", "\"notes.txt\""), std::vector<std::string>{success(uri)});
}

TEST_F(FileWebObjectTest, ReadBinaryReadsOnlyAllowedFiles) {
  // The explicit length 3 keeps the leading NUL, which a plain C-string literal would treat as the
  // end.
  writeFile(temporary / "allowed.bin", std::string("\x00\x01\xff", 3));
  auto outside = freshDirectory("secret") / "id_rsa";
  writeFile(outside, "secret");
  LogCapture log;
  EXPECT_EQ(call("readBinary", quoted((temporary / "allowed.bin").string())),
            std::vector<std::string>{success("\"AAH\\/\"")});
  // A file outside the allowed roots and a file that does not exist both answer 110, so the page
  // cannot tell them apart.
  EXPECT_EQ(call("readBinary", quoted(outside.string())), std::vector<std::string>{failure("110")});
  EXPECT_EQ(call("readBinary", quoted((temporary / "missing").string())), std::vector<std::string>{failure("110")});
  // Sparse: costs no disk, but reading it whole would.
  writeFile(temporary / "huge.bin", "");
  // One byte over 256 MiB (268435457 bytes) is refused with 110, so any size limit is reached by
  // then.
  fs::resize_file(temporary / "huge.bin", (uint64_t{256} << 20) + 1);
  EXPECT_EQ(call("readBinary", quoted((temporary / "huge.bin").string())), std::vector<std::string>{failure("110")});
  // One log line for each of the three refusals; the successful read logs nothing.
  EXPECT_EQ(log.texts().size(), 3u);
}

TEST_F(FileWebObjectTest, ChosenFilesAreDescribedAndOnlyTheyBecomeReadable) {
  auto folder = freshDirectory("chosen");
  writeFile(folder / "pick.png", "12345");
  writeFile(folder / "neighbour.png", "x");
  // The fake panel returns this list as the user's choice; resetting it later stands for a
  // cancelled panel.
  panels->chosenFiles = std::vector<std::string>{(folder / "pick.png").string()};
  auto answered = call("openFilePanel", R"({"types":[".png","jpg"],"multiple":true})");
  ASSERT_EQ(answered.size(), 1u);
  // Cuts the payload out of the wrapper that success("") produces; the start index of its length
  // minus one assumes the wrapper has exactly one character after the payload.
  auto json = nlohmann::json::parse(answered[0].substr(success("").size() - 1, answered[0].size() - success("").size()));
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["path"], (folder / "pick.png").string());
  EXPECT_EQ(json[0]["name"], "pick.png");
  EXPECT_EQ(json[0]["size"], 5);
  EXPECT_EQ(json[0]["type"], "image/png");
  EXPECT_GT(json[0]["lastModified"].get<int64_t>(), 0);
  ASSERT_EQ(panels->openPanels.size(), 1u);
  // Both ".png" and "jpg" reach the panel as bare extensions without a dot.
  EXPECT_EQ(panels->openPanels[0].fileTypes, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_TRUE(panels->openPanels[0].allowsMultipleSelection);

  // The picked file became readable; its neighbour in the same folder did not.
  EXPECT_EQ(call("readBinary", quoted((folder / "pick.png").string())), std::vector<std::string>{success("\"MTIzNDU=\"")});
  EXPECT_EQ(call("readBinary", quoted((folder / "neighbour.png").string())), std::vector<std::string>{failure("110")});

  panels->chosenFiles.reset();
  // A cancelled panel answers failure 0.
  EXPECT_EQ(call("openFilePanel", R"({"types":[],"multiple":false})"), std::vector<std::string>{failure("0")});
}

TEST_F(FileWebObjectTest, DownloadedArchiveBecomesTheFolderAtThePath) {
  // This file exists before the download; afterwards the folder holds only the archive's entries,
  // so the old contents are replaced and not merged.
  writeFile(protectedRoot / "packs" / "p1" / "old.txt", "old");
  auto url = server.url("/pack.zip");
  // finals 2: the first answer accepts the request and the last reports the result, with progress
  // callbacks in between.
  auto answered = call("downloadFile", R"({"url":")" + url + R"(","path":"packs/p1","protected":true})", 2);
  ASSERT_GE(answered.size(), 2u);
  EXPECT_EQ(answered.front(), success("true"));
  EXPECT_EQ(answered.back(), success("true"));
  for (size_t i = 1; i + 1 < answered.size(); ++i) EXPECT_TRUE(answered[i].starts_with("__bridge.callBackWithID(\"x\", "));
  EXPECT_EQ(directoryEntries(protectedRoot / "packs" / "p1"), (std::vector<std::string>{"a", "b.txt"}));
  EXPECT_EQ(readFileContents(protectedRoot / "packs" / "p1" / "a" / "1.txt"), "one");
  EXPECT_TRUE(directoryEntries(temporary).empty());
}

TEST_F(FileWebObjectTest, DownloadOverAStoredFileAnswersTrueThenIo) {
  auto url = server.url("/plain.txt");
  auto request = R"({"url":")" + url + R"(","path":"docs/plain.txt","protected":false})";
  // The first download into an empty destination succeeds and writes the file.
  EXPECT_EQ(call("downloadFile", request, 2).back(), success("true"));
  EXPECT_EQ(readFileContents(unprotectedRoot / "docs" / "plain.txt"), "plain");
  LogCapture log;
  // The same destination now holds a file, so the transfer is accepted but ends with 110 and logs
  // the cause.
  auto again = call("downloadFile", request, 2);
  EXPECT_EQ(again.front(), success("true"));
  EXPECT_EQ(again.back(), failure("110"));
  auto texts = log.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const auto& t) { return t.starts_with("Unknown error when downloading file: "); }));
  EXPECT_TRUE(directoryEntries(temporary).empty());
  struct Case {
    std::string parameters;
    std::vector<std::string> expected;
  };
  // Requests rejected up front answer only 12 and never accept; a 404 is accepted first and then
  // fails with 305. `expected.size()` serves as the number of final answers to wait for.
  const std::vector<Case> refused = {
      {R"({"url":"not a url","path":"x","protected":false})", {failure("12")}},
      {R"({"url":"file:///etc/passwd","path":"x","protected":false})", {failure("12")}},
      {R"({"url":")" + server.url("/gone") + R"(","path":"x","protected":false})", {success("true"), failure("305")}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(call("downloadFile", c.parameters, c.expected.size()), c.expected);
  }
}

// The progress the page scales: half of the unpacking for an archive,
// nothing for a single file.
TEST_F(FileWebObjectTest, DownloadProgressIsHalfTheUnpackingAndNoneForAPlainFile) {
  struct Case {
    std::string path;
    std::optional<double> last;
  };
  const std::vector<Case> cases = {{"/pack.zip", 0.5}, {"/plain.txt", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The destination is "progress" followed by the server path, for example "progress/pack.zip".
    auto request = R"({"url":")" + server.url(c.path) + R"(","path":"progress)" + c.path + R"(","protected":false})";
    auto answered = call("downloadFile", request, 2);
    ASSERT_GE(answered.size(), 2u);
    EXPECT_EQ(answered.front(), success("true"));
    EXPECT_EQ(answered.back(), success("true"));
    static const std::string kExtra = "__bridge.callBackWithID(\"x\", ";
    std::vector<double> fractions;
    for (size_t i = 1; i + 1 < answered.size(); ++i) {
      ASSERT_TRUE(answered[i].starts_with(kExtra)) << answered[i];
      // std::stod reads the leading number and ignores the rest of the statement after it.
      fractions.push_back(std::stod(answered[i].substr(kExtra.size())));
    }
    if (!c.last) {
      EXPECT_TRUE(fractions.empty());
      continue;
    }
    ASSERT_FALSE(fractions.empty());
    // Fractions must never go down; the archive's last one is exactly 0.5 and the plain file sends
    // none.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ(fractions.back(), *c.last);
  }
}

// Only an address of the "_file" route is percent-encoded; a picked file's
// own path is taken as it is, "%20" and all.
TEST_F(FileWebObjectTest, UploadDecodesOnlyLocalFileAddresses) {
  // One name holds a literal "%20" and the other a real space; only the encoded "_file" forms are
  // decoded back to the same files.
  auto literal = temporary / "report%20final.txt";
  auto spaced = temporary / "report final.txt";
  writeFile(literal, "named with %20");
  writeFile(spaced, "named with a space");
  struct Case {
    std::string path;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {literal.string(), "named with %20"},
      {spaced.string(), "named with a space"},
      {LocalURL::fromPath(literal).encoded(), "named with %20"},
      {LocalURL::fromPath(spaced).encoded(), "named with a space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto before = server.requests().size();
    auto answered = call("uploadFile", uploadRequest(c.path, "{}"), 1);
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.back(), success("true"));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1);
    // The file's content appears as a multipart part body: after the blank line that ends the
    // part's headers and before the next CRLF.
    EXPECT_NE(seen.back().body.find("\r\n\r\n" + c.sent + "\r\n"), std::string::npos) << seen.back().body;
  }
}

TEST_F(FileWebObjectTest, UploadsSendAllowedFilesOnly) {
  writeFile(temporary / "up.txt", "upload me");
  // The "_file" route address is built by hand: the local base plus the absolute path.
  auto local = "http://localhost:4321/_file" + (temporary / "up.txt").string();
  auto outside = freshDirectory("private") / "key";
  writeFile(outside, "secret");
  struct Case {
    std::string name;
    std::string parameters;
    std::string method;  // what the server saw; empty: nothing was sent
    std::string last;
  };
  // NOCHECK gives a multipart POST and a real checksum a raw PUT; the last three cases are refused
  // before anything reaches the server.
  const std::vector<Case> cases = {
      {"multipart with NOCHECK", uploadRequest(local, R"({"checksum":"NOCHECK","b":"2"})"), "POST", success("true")},
      {"raw with a checksum", uploadRequest(local, R"({"checksum":")" + md5Base64("upload me") + R"("})"), "PUT", success("true")},
      {"the local base alone", uploadRequest("http://localhost:4321/_file", "{}"), "", failure("100")},
      {"a file outside the allowed roots", uploadRequest(outside.string(), "{}"), "", failure("110")},
      {"parameters that are no texts", uploadRequest(local, R"({"a":1})"), "", failure("12")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = server.requests().size();
    auto answered = call("uploadFile", c.parameters, 1);
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.back(), c.last);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + (c.method.empty() ? 0 : 1));
    if (!c.method.empty()) {
      EXPECT_EQ(seen.back().method, c.method);
    }
  }
  // Each test gets a fresh server, so its first request is the multipart case from the first row.
  auto multipart = server.requests().front();
  EXPECT_NE(multipart.body.find("name=\"checksum\"\r\n\r\nNOCHECK"), std::string::npos);
  EXPECT_NE(multipart.body.find("filename=\"up.txt\""), std::string::npos);
}

}  // namespace
}  // namespace atelier::test
