/*
 * Integration tests for FileTransfer, which downloads, unpacks and uploads files over an
 * HttpClient, against a local plain-http server that answers from the replies table by exact path.
 * Each transfer is started with a completion, and await runs the main queue until that completion
 * comes back, so assertions see the finished state. Besides errors and file contents, the tests
 * check that the temporary folder ends empty and that a destination is replaced only by a complete
 * result. They also check progress, cancelling and the idle limit.
 */
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/main_queue.h"
#include "http/http_client.h"
#include "transfer/file_transfer.h"
#include "support/test_environment.h"
#include "support/tls_test_server.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;

using Error = std::optional<GeneralError>;

// Creates missing parent folders first, so tests can write into nested paths in one call.
void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// True when any captured log text begins with start.
bool logged(const LogCapture& log, const std::string& start) {
  auto texts = log.texts();
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return text.starts_with(start); });
}

// Builds an archive in a fresh folder and returns its bytes, or an empty string if the file can't
// be read back.
std::string zipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto archive = freshDirectory("zip") / "a.zip";
  EXPECT_TRUE(writeZip(archive, entries));
  return readFileContents(archive).value_or("");
}

// Serves fixed answers by path; "/stall" says nothing for five seconds,
// "/slow" sends its ten bytes 300 ms apart.
class FileTransferTest : public ::testing::Test {
 protected:
  // Each test starts with a 120-second idle limit; a test needing a shorter one replaces transfer.
  void SetUp() override { transfer = makeTransfer(120); }

  std::shared_ptr<FileTransfer> makeTransfer(long idleSeconds) {
    return std::make_shared<FileTransfer>(
        client, FileTransfer::Options{"Atelier-Test/1.0", temporary, idleSeconds, "test.fileTransferQueue"});
  }

  // Runs the main queue until the completion came.
  Error await(const std::function<void(FileTransfer::Completion)>& start) {
    // The outer optional tells "not yet" apart from a completion with no error; if the limit runs
    // out first, the result is unknown.
    std::optional<Error> result;
    start([&](Error error) { result = error; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return result.has_value(); }, 30));
    return result.value_or(GeneralError::unknown);
  }
  Error download(const std::string& path, const fs::path& destination, std::optional<std::string> body = {}) {
    // A body turns the download into a POST, as the body test shows.
    return await([&](auto done) { transfer->downloadFile(server.url(path), destination, {}, body, {}, done); });
  }
  Error downloadAndUnpack(const std::string& path, const fs::path& destination) {
    return await([&](auto done) { transfer->downloadAndUnpackFile(server.url(path), destination, {}, {}, done); });
  }
  bool waitForRequest(const std::string& target) {
    // Runs the main queue until the server has recorded a request for target, with a limit of 10.
    return MainQueue::runUntil(
        [&] {
          for (const auto& seen : server.requests()) {
            if (seen.target == target) return true;
          }
          return false;
        },
        10);
  }

  // Entries are matched by exact target, so another letter case or a query string is a different
  // route.
  std::map<std::string, TestReply> replies = {
      {"/file.txt", {200, {{"Content-Type", "text/plain"}}, "downloaded"}},
      {"/fail", {500, {}, "server error"}},
      {"/missing", {404, {}, "not here"}},
      {"/echo", {200, {}, "posted"}},
      {"/pack.zip", {200, {}, zipBytes({{"a/", ""}, {"a/1.txt", "one"}, {"b.txt", "bee"}})}},
      {"/pack.ZIP", {200, {}, zipBytes({{"b.txt", "bee"}})}},
      {"/corrupt.zip", {200, {}, "PK\x03\x04 this is no archive"}},
      {"/hostile.zip",
       {200, {}, zipBytes({{"../escaped.txt", "out"}, {"/absolute.txt", "abs"}, {std::string(300, 'n') + ".txt", "long"},
                           {"kept.txt", "in"}})}},
      {"/stall", {200, {}, "late", std::chrono::seconds(5)}},
      {"/slow", {200, {}, "abcdefghij", {}, std::chrono::milliseconds(300)}},
      {"/upload", {201, {}, "stored"}},
      {"/moved", {302, {{"Location", "/file.txt"}}, "a redirect's own body"}},
      {"/upload-moved", {307, {{"Location", "/upload"}}, ""}},
  };
  // The map is read on each request, so a test may add routes after the server started.
  TlsTestServer server{[this](const SeenRequest& request) {
                         auto found = replies.find(request.target);
                         return found != replies.end() ? found->second : TestReply{404, {}, "no route"};
                       },
                       TlsTestServer::Scheme::http};
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>(std::nullopt);
  fs::path temporary = freshDirectory("transfer-tmp");
  fs::path root = freshDirectory("transfer");
  std::shared_ptr<FileTransfer> transfer;
};

TEST_F(FileTransferTest, DownloadAnswersByOutcomeAndLeavesFilesOnlyOnSuccess) {
  struct Case {
    std::string path;
    Error error;
    std::optional<std::string> content;  // at the destination afterwards
  };
  const std::vector<Case> cases = {
      {"/file.txt", std::nullopt, "downloaded"},
      {"/fail", GeneralError::httpStatusError, std::nullopt},
      {"/missing", GeneralError::httpStatusError, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    // The destination lies under folders that don't exist yet; only a success may create the file.
    auto destination = root / "new" / "folders" / ("out" + c.path);
    EXPECT_EQ(download(c.path, destination), c.error);
    EXPECT_EQ(readFileContents(destination), c.content);
    // A failed download logs its error; a successful one doesn't.
    EXPECT_EQ(logged(log, "Download error: "), c.error.has_value());
  }
  // No case leaves a partial file in the temporary folder.
  EXPECT_TRUE(directoryEntries(temporary).empty());
}

TEST_F(FileTransferTest, DownloadWithoutServerIsAConnectionFailure) {
  std::string url = "http://localhost:1/file.txt";  // nobody listens there
  EXPECT_EQ(await([&](auto done) { transfer->downloadFile(url, root / "x", {}, {}, {}, done); }),
            GeneralError::httpConnectionFailure);
}

TEST_F(FileTransferTest, RedirectsKeepTheirOwnBodiesOutOfTheFileAndResendUploadsWhole) {
  // After following the redirect, the file holds /file.txt's body, not the 302's own.
  EXPECT_EQ(download("/moved", root / "moved.txt"), std::nullopt);
  EXPECT_EQ(readFileContents(root / "moved.txt"), "downloaded");

  auto file = root / "resent.bin";
  std::string content(300'000, 'r');
  writeFile(file, content);
  LogCapture log;
  auto error = await([&](auto done) {
    transfer->uploadData(file, server.url("/upload-moved"), {{"checksum", md5Base64(content)}}, {}, done);
  });
  EXPECT_EQ(error, std::nullopt);
  auto seen = server.requests().back();
  EXPECT_EQ(seen.target, "/upload");
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body.size(), content.size());
  // The 307 makes the upload go out a second time, to /upload: the whole file must arrive as a
  // PUT, and the checksum check must count only the second sending.
  EXPECT_FALSE(logged(log, "The file sent does not match its checksum")) << "the second sending counted alone";
}

TEST_F(FileTransferTest, DownloadLargerThanTheWriteBehindWindowsArrivesWhole) {
  // Several windows of disk write-back, some of them waited for, and a tail.
  std::string content((26 << 20) + 12345, '\0');
  // (26 << 20) + 12345 is 27262976 + 12345 = 27275321 bytes; mixing in i >> 11 makes every
  // 2048-byte block differ, so a repeated or lost block shows.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 11));
  replies["/large"] = {200, {}, content};
  auto destination = root / "large.bin";
  EXPECT_EQ(download("/large", destination), std::nullopt);
  EXPECT_TRUE(readFileContents(destination) == content);
  EXPECT_TRUE(directoryEntries(temporary).empty());
}

TEST_F(FileTransferTest, ExistingFileIsReplacedOnlyByACompleteDownload) {
  auto destination = root / "kept.txt";
  writeFile(destination, "old");
  // A failed download leaves the old content in place.
  EXPECT_EQ(download("/fail", destination), GeneralError::httpStatusError);
  EXPECT_EQ(readFileContents(destination), "old");
  EXPECT_EQ(download("/file.txt", destination), std::nullopt);
  EXPECT_EQ(readFileContents(destination), "downloaded");
}

TEST_F(FileTransferTest, DestinationThatIsAFolderAnswersIoAndStays) {
  auto destination = root / "folder";
  writeFile(destination / "inside.txt", "keep me");
  LogCapture log;
  // A folder in the way is an io error, and the folder and its contents stay.
  EXPECT_EQ(download("/file.txt", destination), GeneralError::io);
  EXPECT_EQ(readFileContents(destination / "inside.txt"), "keep me");
  EXPECT_TRUE(logged(log, "Download error: "));
  EXPECT_TRUE(directoryEntries(temporary).empty());
}

TEST_F(FileTransferTest, FullDiskAnswersIoAndKeepsTheOldFile) {
  auto destination = root / "full.txt";
  writeFile(destination, "old");
  Error error;
  {
    FileSizeLimit limit(4);  // "downloaded" does not fit
    error = download("/file.txt", destination);
  }
  // The write fails on the size limit, and the old file is neither truncated nor replaced.
  EXPECT_EQ(error, GeneralError::io);
  EXPECT_EQ(readFileContents(destination), "old");
  EXPECT_TRUE(directoryEntries(temporary).empty());
}

TEST_F(FileTransferTest, BodyMakesAPostWithTheUserAgent) {
  // With a body the request is a POST carrying the transfer's user agent; without one, the same
  // path is fetched with GET.
  EXPECT_EQ(download("/echo", root / "posted", std::string("a=1")), std::nullopt);
  auto seen = server.requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "a=1");
  EXPECT_EQ(seen.headers["user-agent"], "Atelier-Test/1.0");
  EXPECT_EQ(download("/echo", root / "got"), std::nullopt);
  EXPECT_EQ(server.requests().back().method, "GET");
}

TEST_F(FileTransferTest, ZipArchivesAreUnpackedIntoTheDestination) {
  auto destination = root / "dest";
  EXPECT_EQ(downloadAndUnpack("/pack.zip", destination), std::nullopt);
  EXPECT_EQ(readFileContents(destination / "a" / "1.txt"), "one");
  EXPECT_EQ(readFileContents(destination / "b.txt"), "bee");
  // Only the archive's entries end up in the destination, and nothing else is left beside it under
  // root.
  EXPECT_EQ(directoryEntries(destination), (std::vector<std::string>{"a", "b.txt"}));
  EXPECT_TRUE(directoryEntries(temporary).empty());
  EXPECT_EQ(directoryEntries(root), std::vector<std::string>{"dest"});

  // A second download replaces the folder as a whole.
  writeFile(destination / "stale.txt", "old");
  EXPECT_EQ(downloadAndUnpack("/pack.zip", destination), std::nullopt);
  // stale.txt is gone after the second unpack.
  EXPECT_EQ(directoryEntries(destination), (std::vector<std::string>{"a", "b.txt"}));
}

TEST_F(FileTransferTest, UpperCaseZipIsAPlainDownload) {
  auto destination = root / "plain";
  // Only a lower-case .zip ending unpacks; the upper-case one is saved as the archive's raw bytes.
  EXPECT_EQ(downloadAndUnpack("/pack.ZIP", destination), std::nullopt);
  EXPECT_EQ(readFileContents(destination), replies["/pack.ZIP"].body);
}

TEST_F(FileTransferTest, CorruptArchiveAnswersIoAndLeavesNothing) {
  auto destination = root / "broken";
  writeFile(destination / "previous.txt", "previous");
  LogCapture log;
  // Unpacking fails with io, logs the unzipping error and keeps the folder's previous content.
  EXPECT_EQ(downloadAndUnpack("/corrupt.zip", destination), GeneralError::io);
  EXPECT_TRUE(logged(log, "Error during unzipping: "));
  EXPECT_EQ(directoryEntries(destination), std::vector<std::string>{"previous.txt"});
  EXPECT_TRUE(directoryEntries(temporary).empty());
}

TEST_F(FileTransferTest, HostileEntriesStayOutOfTheDestination) {
  auto destination = root / "inner" / "dest";
  EXPECT_EQ(downloadAndUnpack("/hostile.zip", destination), std::nullopt);
  // Only kept.txt is unpacked; the other three entries are written neither inside nor next to the
  // destination.
  EXPECT_EQ(directoryEntries(destination), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(directoryEntries(root / "inner"), std::vector<std::string>{"dest"});
  // ../escaped.txt resolved from the temporary folder would land in its parent.
  EXPECT_FALSE(fs::exists(temporary.parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/absolute.txt"));
}

TEST_F(FileTransferTest, DownloadProgressEndsWithTheWholeAndNeverGoesBack) {
  std::vector<double> steps;
  auto error = await([&](auto done) {
    transfer->downloadFile(server.url("/file.txt"), root / "f", {}, {}, [&](double f) { steps.push_back(f); }, done);
  });
  EXPECT_EQ(error, std::nullopt);
  ASSERT_FALSE(steps.empty());
  // Progress values never fall, and the last one is 1.0.
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_DOUBLE_EQ(steps.back(), 1.0);
}

// Pages scale these values, whatever the transfer itself reports.
TEST_F(FileTransferTest, UnpackingDownloadReportsHalfTheUnpackingAndAPlainOneNothing) {
  struct Case {
    std::string path;
    std::optional<double> last;  // none: no progress at all
  };
  // An unpacking download ends its progress at 0.5 with a first step above 0; a download that
  // isn't a zip reports no progress at all.
  const std::vector<Case> cases = {{"/pack.zip", 0.5}, {"/file.txt", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<double> steps;
    auto error = await([&](auto done) {
      transfer->downloadAndUnpackFile(server.url(c.path), root / ("p" + c.path), {},
                                      [&](double f) { steps.push_back(f); }, done);
    });
    EXPECT_EQ(error, std::nullopt);
    if (!c.last) {
      EXPECT_TRUE(steps.empty());
      continue;
    }
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_GT(steps.front(), 0.0);
    EXPECT_DOUBLE_EQ(steps.back(), *c.last);
  }
}

TEST_F(FileTransferTest, MultipartUploadSendsFieldsInOrderThenTheFile) {
  auto file = root / "photo.png";
  writeFile(file, "PNGDATA");
  std::vector<std::pair<int64_t, int64_t>> progress;
  auto error = await([&](auto done) {
    // Fields are given out of alphabetical order, so the body shows they are sent in the order
    // given.
    transfer->uploadFile(server.url("/upload"), file, {{"zeta", "1"}, {"alpha", "two"}},
                         [&](int64_t sent, int64_t total) { progress.emplace_back(sent, total); }, done);
  });
  EXPECT_EQ(error, std::nullopt);
  auto seen = server.requests().back();
  EXPECT_EQ(seen.method, "POST");
  auto type = seen.headers["content-type"];
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary="));
  // The boundary is whatever follows = in Content-Type, with -- in front as it appears in the
  // body.
  auto boundary = "--" + type.substr(type.find('=') + 1);
  std::string expected = boundary + "\r\nContent-Disposition: form-data; name=\"zeta\"\r\n\r\n1\r\n" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"alpha\"\r\n\r\ntwo\r\n" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo.png\"\r\n"
                         "Content-Type: image/png\r\n\r\nPNGDATA\r\n" + boundary + "--\r\n";
  EXPECT_EQ(seen.body, expected);
  ASSERT_FALSE(progress.empty());
  // The last report covers the whole body: sent equals total, and total is the size of the
  // multipart body, not of the file.
  EXPECT_EQ(progress.back().first, progress.back().second);
  EXPECT_EQ(progress.back().second, static_cast<int64_t>(expected.size()));
}

TEST_F(FileTransferTest, RawUploadPutsTheBytesWithChecksumAndLength) {
  auto file = root / "data.bin";
  std::string content(100'000, 'x');
  writeFile(file, content);
  LogCapture log;
  auto error = await([&](auto done) {
    transfer->uploadData(file, server.url("/upload"),
                         {{"checksum", md5Base64(content)}, {"uploadSize", std::to_string(content.size())}}, {}, done);
  });
  EXPECT_EQ(error, std::nullopt);
  auto seen = server.requests().back();
  // A raw upload is a PUT whose Content-MD5 is the checksum parameter and whose length is the
  // file's.
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.headers["content-md5"], md5Base64(content));
  EXPECT_EQ(seen.headers["content-length"], std::to_string(content.size()));
  EXPECT_EQ(md5Base64(seen.body), md5Base64(content));
  // No checksum mismatch is logged when the bytes match.
  EXPECT_FALSE(logged(log, "The file sent does not match its checksum"));
}

TEST_F(FileTransferTest, RawUploadOfAnUnusableFileSendsNothing) {
  auto file = root / "small.bin";
  writeFile(file, "1234");
  struct Case {
    std::string name;
    fs::path file;
    FileTransfer::Parameters parameters;
  };
  // A missing file, a folder, or an uploadSize of 5 for a 4-byte file each fail with io.
  const std::vector<Case> cases = {
      {"missing file", root / "absent.bin", {}},
      {"a folder", root, {}},
      {"size that is not the file's", file, {{"uploadSize", "5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(await([&](auto done) { transfer->uploadData(c.file, server.url("/upload"), c.parameters, {}, done); }),
              GeneralError::io);
  }
  // None of the three cases reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FileTransferTest, CancellingByUrlAnswersOnceThenTheTransferReportsCancelled) {
  std::vector<std::string> events;
  // The completion records its error as a number, and whether a partial file was left at that
  // moment.
  transfer->downloadFile(server.url("/stall"), root / "never", {}, {}, {}, [&](Error error) {
    // Told "cancelled", the page may rely on nothing being left.
    auto left = directoryEntries(temporary).empty() ? "" : " with a file left";
    events.push_back("download " + std::to_string(static_cast<int>(error.value_or(GeneralError::noError))) + left);
  });
  // Cancel only once the server has seen the request, so the transfer is known and in flight.
  ASSERT_TRUE(waitForRequest("/stall"));
  transfer->cancelTransfer(server.url("/stall"), [&](Error error) { events.push_back(error ? "cancel failed" : "cancel"); });
  ASSERT_TRUE(MainQueue::runUntil([&] { return events.size() == 2; }, 10));
  // After both events, draining the queue lets any extra completion show up in the list.
  MainQueue::runUntilIdle();
  // The cancel's answer comes before the download's completion, and no partial file is left.
  EXPECT_EQ(events, (std::vector<std::string>{"cancel", "download 301"}));
  EXPECT_FALSE(fs::exists(root / "never"));
  EXPECT_TRUE(directoryEntries(temporary).empty());
}

TEST_F(FileTransferTest, CancellingAnUnknownUrlCallsNothing) {
  bool called = false;
  EXPECT_EQ(download("/file.txt", root / "done"), std::nullopt);
  // Neither a finished URL nor one never requested has a transfer to cancel.
  transfer->cancelTransfer(server.url("/file.txt"), [&](Error) { called = true; });
  transfer->cancelTransfer(server.url("/other"), [&](Error) { called = true; });
  // Answers of the client's thread have had time to come back.
  EXPECT_EQ(download("/file.txt", root / "again"), std::nullopt);
  MainQueue::runUntilIdle();
  EXPECT_FALSE(called);
}

TEST_F(FileTransferTest, IdleTimeOutStopsAStalledTransferButNotASlowOne) {
  transfer = makeTransfer(2);
  // /stall is silent for 5 s, longer than the 2 s limit, and fails as a connection failure without
  // leaving a file.
  EXPECT_EQ(download("/stall", root / "stalled"), GeneralError::httpConnectionFailure);
  EXPECT_FALSE(fs::exists(root / "stalled"));
  // Longer than the idle limit in all, never idle that long.
  EXPECT_EQ(download("/slow", root / "slow"), std::nullopt);
  // /slow's ten bytes arrive 300 ms apart, about 2.7 s in all, with no gap near 2 s.
  EXPECT_EQ(readFileContents(root / "slow"), "abcdefghij");
}

}  // namespace
}  // namespace atelier::test
