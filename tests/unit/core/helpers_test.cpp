/*
 * Unit tests for the core helpers. They cover hashing, UUID and MIME helpers, hex colours,
 * branding and Info lookups in the resource directory, testing mode, and the XDG-based application
 * paths. They also cover the private temporary folder and its cleanup at start, atomic writes and
 * commits with their leftover temporaries, and confined opening below a root. Most tests work on
 * real files in folders from test::freshDirectory. ResourceDirectoryTest swaps the process-wide
 * resource directory and puts it back afterwards. Tests that change global state, such as testing
 * mode or GLib's cache of special folders, reset it before they end.
 */
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/atomic_file_writer.h"
#include "core/branding.h"
#include "core/color.h"
#include "core/confined_open.h"
#include "core/hashing.h"
#include "core/resources.h"
#include "core/text_helpers.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

namespace atelier {
namespace {

namespace fs = std::filesystem;

// hashedKey gives 32 lowercase hex digits. md5Base64 gives the padded Base64 of the same 16-byte
// digest: six groups of 4 characters, 24 in all, whatever bytes go in.
TEST(Hashing, Md5InHexAndBase64) {
  EXPECT_EQ(hashedKey(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hashedKey("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(hashedKey("\xC3\xA9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
  EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(md5Base64(std::string("\0\xFF", 2)).size(), 24u);
}

TEST(TextHelpers, UuidIsUpperCaseAndFresh) {
  // The pattern is an upper-case version-4 UUID. The third group starts with 4, and the fourth
  // starts with 8, 9, A or B.
  std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  auto first = uuidString();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  // Two calls must differ, so each call makes a new value and does not return a cached one.
  EXPECT_NE(first, uuidString());
}

TEST(TextHelpers, MimeTypeByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.jpg", "image/jpeg"},       {"/a/b/PHOTO.PNG", "image/png"},  {"page.html", "text/html"},
      {"data.json", "application/json"}, {"archive.zip", "application/zip"},
      {"noextension", "application/octet-stream"}, {"file.unknownext", "application/octet-stream"},
  };
  // Only the extension decides the type. Case and folders do not matter, as "/a/b/PHOTO.PNG"
  // shows. No extension, or an unknown one, falls back to application/octet-stream.
  for (const auto& [path, mime] : cases) EXPECT_EQ(mimeTypeForPath(path), mime) << path;
}

// "F008" is the four-digit form, so its alpha is 8/15. "0xF00" takes the three-digit form after
// the "0x" prefix, and F/15 gives 1 for red.
TEST(Color, FromHexString) {
  struct Case {
    std::string text;
    Color color;
  };
  const std::vector<Case> cases = {
      {"#1a2b3c", {0x1a / 255.0, 0x2b / 255.0, 0x3c / 255.0, 1}},
      {"0xF00", {1, 0, 0, 1}},
      {"F008", {1, 0, 0, 8 / 15.0}},
      {"#11223344", {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0}},
      {"abc12", {0, 0, 0, 1}},
      {"#", {0, 0, 0, 1}},
      {"#zz0000", {0, 0, 0, 1}},  // no digits read: 0, yet six characters
      {"#12zz56", {0, 0, 0x12 / 255.0, 1}},  // reading stops at "z": the value is 0x12
  };
  for (const auto& c : cases) {
    auto color = colorFromHexString(c.text);
    EXPECT_DOUBLE_EQ(color.red, c.color.red) << c.text;
    EXPECT_DOUBLE_EQ(color.green, c.color.green) << c.text;
    EXPECT_DOUBLE_EQ(color.blue, c.color.blue) << c.text;
    EXPECT_DOUBLE_EQ(color.alpha, c.color.alpha) << c.text;
  }
}

// Points Resources at a folder of its own for each test and restores the previous directory
// afterwards. The setting is global, and later tests read the shipped resources.
class ResourceDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved must be read before setDirectory, or TearDown would put the test folder back, not the
    // original one.
    saved = Resources::directory();
    Resources::setDirectory(directory);
    // brandingValue reads sync/branding.json under the resource directory, so the sync folder must
    // exist before writeBranding can write into it.
    fs::create_directories(directory / "sync");
  }
  void TearDown() override { Resources::setDirectory(saved); }
  // Each call replaces the whole file, so one test can switch between valid, non-object and broken
  // JSON.
  void writeBranding(const std::string& json) { std::ofstream(directory / "sync" / "branding.json") << json; }

  fs::path saved;
  // Set up when the fixture object is built, so SetUp already has the folder to install.
  fs::path directory = test::freshDirectory("resources");
};

// A key path splits at dots and walks nested objects, and only a string at its end counts. A
// number, an object, a string with more path after it, a missing key, a top-level array and
// unparsable text all give nullopt. So does a missing file, checked before anything is written.
TEST_F(ResourceDirectoryTest, BrandingValueByKeyPath) {
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), std::nullopt) << "no file";
  writeBranding(R"({"meta": {"osx-title-bar-color": "#1a2b3c", "number": 5}, "top": "t"})");
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), "#1a2b3c");
  EXPECT_EQ(brandingValue("top"), "t");
  EXPECT_EQ(brandingValue("meta.number"), std::nullopt);
  EXPECT_EQ(brandingValue("meta"), std::nullopt);
  EXPECT_EQ(brandingValue("top.deeper"), std::nullopt);
  EXPECT_EQ(brandingValue("meta.missing"), std::nullopt);
  writeBranding("[1, 2]");
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), std::nullopt);
  writeBranding("{broken");
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), std::nullopt);
}

// Without Info.json the bundle identifier keeps a fixed value and the display name is empty. A key
// with no localized text comes back as the key itself.
TEST_F(ResourceDirectoryTest, InfoAndStringsFallBackQuietly) {
  EXPECT_EQ(AppInfo::bundleIdentifier(), "org.atelier.Atelier");
  EXPECT_EQ(AppInfo::displayName(), "");
  EXPECT_EQ(Resources::localizedString("platform.alert.warning"), "platform.alert.warning");
  std::ofstream(directory / "Info.json") << R"({"CFBundleName": "Name only", "CFBundleShortVersionString": "3.2"})";
  // setDirectory is called again before the new Info.json is read. Keys the file lacks, such as
  // the build number, read as empty.
  Resources::setDirectory(directory);
  EXPECT_EQ(AppInfo::displayName(), "Name only");
  EXPECT_EQ(AppInfo::shortVersion(), "3.2");
  EXPECT_EQ(AppInfo::buildNumber(), "");
}

// Uses the resources shipped with the build, not a fixture folder. The expected strings fix the
// exact user agent format. The queue label is the identifier's first two parts followed by the
// given suffix.
TEST(AppInfo, UserAgentAndLabelsFromTheShippedResources) {
  EXPECT_EQ(AppInfo::userAgent(), "tzrosx.default.org.atelier.Atelier/1.0.0.1");
  EXPECT_EQ(AppInfo::queueLabel(".textRenderingQueue"), "org.atelier.textRenderingQueue");
  EXPECT_EQ(Resources::localizedString("platform.alert.button"), "Quit");
  EXPECT_TRUE(Resources::urlForResource("branding", "json", "sync").has_value());
  // A missing resource gives nullopt, not a path to a file that does not exist.
  EXPECT_FALSE(Resources::urlForResource("missing", "json", "sync").has_value());
}

// Only an argument exactly equal to "testing" turns the mode on, in any position after the program
// name. "--testing" and "Testing" do not.
TEST(TestingMode, OnlyTheExactArgumentCounts) {
  const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
      {{"atelier", "testing"}, true},
      {{"atelier", "--resources", "x", "testing"}, true},
      {{"atelier", "--testing"}, false},
      {{"atelier", "Testing"}, false},
      {{"atelier"}, false},
  };
  for (const auto& [arguments, expected] : cases) {
    std::vector<char*> argv;
    // setFromArguments takes char** as main receives it, so the string literals are cast to fit.
    for (auto* argument : arguments) argv.push_back(const_cast<char*>(argument));
    TestingMode::setFromArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(TestingMode::isOn(), expected) << arguments.back();
  }
  // Testing mode is global, so it is switched off for the tests that follow.
  TestingMode::set(false);
}

// An account without user-dirs.dirs (a new one, i3 or sway without
// xdg-user-dirs) still has its pictures in ~/Pictures.
TEST(AppPaths, WithoutAUserDirsFileThePicturesFolderIsHomePictures) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The test deletes and writes user-dirs.dirs under XDG_CONFIG_HOME, so the support code must
  // have pointed that variable somewhere.
  ASSERT_TRUE(config);
  std::filesystem::remove(std::filesystem::path(config) / "user-dirs.dirs");
  // GLib caches the special folders, so the cache is reloaded after every change to
  // user-dirs.dirs. Without the reload, the old answer would stay.
  g_reload_user_special_dirs_cache();
  // With no settings file GLib reports no pictures folder at all. This is the case in which
  // picturesDirectory falls back to ~/Pictures.
  ASSERT_EQ(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES), nullptr);
  const auto pictures = std::filesystem::path(std::getenv("HOME")) / "Pictures";
  std::filesystem::remove_all(pictures);
  // The fallback is used only when ~/Pictures exists. projectsDirectory depends on it, so it gives
  // nullopt too.
  EXPECT_EQ(AppPaths::picturesDirectory(), std::nullopt) << "no folder: nothing to list";
  EXPECT_EQ(AppPaths::projectsDirectory(), std::nullopt);
  std::filesystem::create_directories(pictures);
  EXPECT_EQ(AppPaths::picturesDirectory(), pictures);
  // Projects live in an Atelier folder inside the pictures folder.
  EXPECT_EQ(AppPaths::projectsDirectory(), pictures / "Atelier");

  std::ofstream(std::filesystem::path(config) / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
  g_reload_user_special_dirs_cache();
  // The folder named in the file is returned even though ~/Photos was never created. The "$HOME"
  // in the file becomes the real home folder.
  EXPECT_EQ(AppPaths::picturesDirectory(), std::filesystem::path(std::getenv("HOME")) / "Photos") << "the setting wins";
  // The file is removed and the cache reloaded once more, so later tests see no setting.
  std::filesystem::remove(std::filesystem::path(config) / "user-dirs.dirs");
  g_reload_user_special_dirs_cache();
}

TEST(AppPaths, ApplicationSupportDirectoriesAreCreated) {
  // The subpath is joined to dataHome()/org.atelier.Atelier, and every missing level is created.
  // nullopt asks for that base folder itself.
  auto directory = urlForDirectoryInApplicationSupport(std::string("File Storage/.protectedFileStorage"), false);
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(*directory, AppPaths::dataHome() / "org.atelier.Atelier" / "File Storage/.protectedFileStorage");
  EXPECT_TRUE(fs::is_directory(*directory));
  EXPECT_EQ(urlForDirectoryInApplicationSupport(std::nullopt, false), AppPaths::dataHome() / "org.atelier.Atelier");

  // A file where the directory should be: logged, nothing returned.
  std::ofstream(AppPaths::dataHome() / "org.atelier.Atelier" / "blocker") << "x";
  // Capture starts just before the failing call, so the single expected line is that call's error
  // message.
  test::LogCapture log;
  EXPECT_FALSE(urlForDirectoryInApplicationSupport(std::string("blocker/inner"), false).has_value());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.texts()[0].starts_with("failed to create directory in application support: ")) << log.texts()[0];
}

// The temporary folder is cacheHome()/org.atelier.Atelier/tmp with mode 0700, so other users can
// neither list it nor enter it. lstat checks the folder itself and would not follow a link.
TEST(AppPaths, TemporaryDirectoryIsPrivate) {
  auto directory = AppPaths::temporaryDirectory();
  EXPECT_EQ(directory, AppPaths::cacheHome() / "org.atelier.Atelier" / "tmp");
  struct stat info {};
  ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A symlink planted where the directory goes is refused.
  auto planted = test::freshDirectory("planted") / "tmp";
  // The link points at a real, empty folder, so the refusal comes from the link itself.
  // ensurePrivateDirectory must also explain it in error.
  fs::create_directory_symlink(test::freshDirectory("elsewhere"), planted);
  std::string error;
  EXPECT_FALSE(AppPaths::ensurePrivateDirectory(planted, error));
  EXPECT_FALSE(error.empty());
}

TEST(AppPaths, RenditionsLiveInTheCacheBesideTheTemporaryFolder) {
  auto renditions = AppPaths::renditionsDirectory();
  // Renditions are created under cacheDirectory()/imagesv2, outside the temporary folder that is
  // emptied at start.
  EXPECT_EQ(renditions, AppPaths::cacheDirectory() / "imagesv2");
  EXPECT_TRUE(fs::is_directory(renditions));
  EXPECT_NE(renditions.parent_path(), AppPaths::temporaryDirectory());
}

// Leftovers of a killed run go at the first use in a process, but not while
// another instance still works in the folder.
TEST(AppPaths, TemporaryFolderIsEmptiedAtStartUnlessAnotherInstanceHoldsIt) {
  auto folder = AppPaths::temporaryDirectory();
  auto outside = test::freshDirectory("outside") / "keep.txt";
  std::ofstream(outside) << "keep";
  // The leftovers are a nested folder with a half-written file, a stray file, and a link to a file
  // outside. The link must go without its target being touched.
  auto plantLeftovers = [&] {
    fs::create_directories(folder / "import-1" / "deep");
    std::ofstream(folder / "import-1" / "deep" / "half.json") << "{";
    std::ofstream(folder / "download.part") << "x";
    fs::create_symlink(outside, folder / "link");
  };
  struct Case {
    const char* name;
    bool anotherInstance;
    std::vector<std::string> left;
  };
  // Alone, only .lock survives the cleanup. When another holder has .lock locked, every leftover
  // stays.
  for (const auto& c : std::vector<Case>{
           {"alone", false, {".lock"}},
           {"beside a running instance", true, {".lock", "download.part", "import-1", "link"}},
       }) {
    plantLeftovers();
    int other = -1;
    if (c.anotherInstance) {
      // A shared flock on .lock, taken through a separate descriptor, looks to the cleanup like
      // another instance still at work in the folder.
      other = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_EQ(::flock(other, LOCK_SH), 0);
    }
    // After the reset, the next temporaryDirectory call counts as the first use in the process,
    // which is when cleanup runs.
    AppPaths::resetForTesting();  // lets go of this process's hold too
    EXPECT_EQ(AppPaths::temporaryDirectory(), folder);
    EXPECT_EQ(test::directoryEntries(folder), c.left) << c.name;
    EXPECT_TRUE(fs::exists(outside)) << "links are removed, never followed: " << c.name;
    // The other lock is released only after the checks, so the cleanup saw it held the whole time.
    if (other >= 0) ::close(other);
    // Clears by hand what the held lock protected, so the folder looks as the cleanup leaves it.
    // .lock stays as it does after cleanup.
    for (const auto& name : c.left) {
      if (name != ".lock") fs::remove_all(folder / name);
    }
  }
}

TEST(AtomicFileWriter, AFailedWriteLeavesThePreviousFileWhole) {
  auto folder = test::freshDirectory("atomic");
  auto source = test::freshDirectory("atomic-source") / "big.bin";
  // The 256 KiB source is four times the 64 KiB limit set below, so both the byte write and the
  // copy must fail partway.
  std::ofstream(source, std::ios::binary) << std::string(256 * 1024, 'n');
  struct Case {
    const char* name;
    std::function<std::expected<void, std::error_code>(const fs::path&)> write;
  };
  for (const auto& c : std::vector<Case>{
           {"bytes", [](const fs::path& target) { return writeFileAtomically(target, std::string(256 * 1024, 'n')); }},
           {"copy", [&](const fs::path& target) { return copyFileAtomically(source, target); }},
       }) {
    auto target = folder / (std::string(c.name) + ".json");
    // A small earlier version is written first, so the test can check that it survives the failed
    // write.
    ASSERT_TRUE(writeFileAtomically(target, "previous"));
    {
      // While fullDisk lives, any write past 64 KiB fails with file_too_large. The braces end the
      // limit before the retry.
      test::FileSizeLimit fullDisk(64 * 1024);
      auto written = c.write(target);
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error(), std::errc::file_too_large) << c.name;
    }
    // The target still reads "previous", so the failed write neither replaced it nor cut it short.
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous") << c.name;
    // Once the limit is gone, the same write succeeds and replaces the whole file.
    ASSERT_TRUE(c.write(target)) << c.name;
    EXPECT_EQ(fs::file_size(target), 256u * 1024) << c.name;
  }
  // Only the two targets remain, so every attempt, failed or not, removed its temporary file.
  EXPECT_EQ(test::directoryEntries(folder), (std::vector<std::string>{"bytes.json", "copy.json"}))
      << "no temporary file is left behind";
}

TEST(AtomicFileWriter, ReplacingIsAChoiceAndTheModeIsKept) {
  auto folder = test::freshDirectory("atomic-options");
  // mode sets the new file's permission bits. With 0600 the 0077 mask leaves nothing for group and
  // others.
  ASSERT_TRUE(writeFileAtomically(folder / "settings.json", "{}", {.mode = 0600}));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "settings.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "private to the user";

  // With replaceExisting false, an existing target fails with file_exists and the 2-byte "{}"
  // stays.
  auto kept = writeFileAtomically(folder / "settings.json", "new", {.replaceExisting = false});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), std::errc::file_exists);
  EXPECT_EQ(fs::file_size(folder / "settings.json"), 2u);
  // A missing parent folder is an error. The writer does not create it.
  EXPECT_FALSE(writeFileAtomically(folder / "missing" / "a.json", "x")) << "folders are the caller's business";

  ASSERT_TRUE(writeFileAtomically(folder / "b.json", "b"));
  struct Move {
    fs::path to;
    std::optional<std::errc> error;
  };
  // The order matters: b.json must still exist for the two refused moves, and the third one turns
  // it into c.json.
  for (const auto& move : std::vector<Move>{{folder / "settings.json", std::errc::file_exists},
                                            {folder / "missing" / "c.json", std::errc::no_such_file_or_directory},
                                            {folder / "c.json", std::nullopt}}) {
    auto moved = renameWithoutReplacing(folder / "b.json", move.to);
    // The error code's value is turned into std::errc so it can be compared with the expected
    // optional. Success maps to nullopt.
    EXPECT_EQ(moved ? std::nullopt : std::optional(static_cast<std::errc>(moved.error().value())), move.error)
        << move.to;
  }
  EXPECT_EQ(test::directoryEntries(folder), (std::vector<std::string>{"c.json", "settings.json"}));
  // The temporaries a write leaves beside its target carry the ".atelier-write-" prefix. A plain
  // file name does not match.
  EXPECT_TRUE(isAtomicWriteTemporary(".atelier-write-Ab12Cd34Ef56"));
  EXPECT_FALSE(isAtomicWriteTemporary("settings.json"));
}

// A file written elsewhere (a download in the temporary folder) goes in
// place whole or not at all; a failed commit leaves it to the caller.
TEST(AtomicFileWriter, ACommittedTemporaryFileIsInPlaceOrStillTheCallers) {
  auto scratch = test::freshDirectory("commit-scratch");
  auto folder = test::freshDirectory("commit");
  ASSERT_TRUE(writeFileAtomically(folder / "taken.bin", "old"));
  struct Case {
    const char* target;
    bool replace;
    std::optional<std::errc> error;
    const char* content;  // of the target afterwards
  };
  // The cases are a new target, an existing target kept, an existing target replaced, and a
  // missing folder.
  for (const auto& c : std::vector<Case>{{"new.bin", false, std::nullopt, "fresh"},
                                         {"taken.bin", false, std::errc::file_exists, "old"},
                                         {"taken.bin", true, std::nullopt, "fresh"},
                                         {"missing/x.bin", true, std::errc::no_such_file_or_directory, nullptr}}) {
    auto temporary = scratch / "download";
    std::ofstream(temporary) << "fresh";
    // The open descriptor is moved into the call, so the test no longer holds it afterwards.
    FileDescriptor file(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    auto committed = commitTemporaryFile(std::move(file), temporary, folder / c.target, {.replaceExisting = c.replace});
    EXPECT_EQ(committed ? std::nullopt : std::optional(static_cast<std::errc>(committed.error().value())), c.error)
        << c.target;
    // On success the temporary path is gone because it moved into place. On failure it is still
    // there for the caller.
    EXPECT_EQ(fs::exists(temporary), c.error.has_value()) << c.target;
    // The missing-folder case has no target to read.
    if (c.content) {
      std::ifstream in(folder / c.target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.target;
    }
    // Removes what a failed case left, before the next case writes the temporary again.
    fs::remove(temporary);
  }
  // Only the two targets are in folder, so no commit left anything beside them.
  EXPECT_EQ(test::directoryEntries(folder), (std::vector<std::string>{"new.bin", "taken.bin"}));
}

// A write killed before its rename leaves its temporary file beside the
// target. Those from before this process started go, at its first write
// into the folder or when asked (the application asks at start); anything
// else stays.
TEST(AtomicFileWriter, TemporariesOfKilledWritesAreRemoved) {
  auto makeFile = [](const fs::path& file, bool old) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "half";
    // Old files are dated an hour back, so they count as from before this process started.
    if (old) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  struct Case {
    std::string name;
    bool old, removed;
  };
  // Only the first name goes: it has the prefix and a suffix, and it is old. A fresh temporary, an
  // unrelated old file and the bare prefix all stay.
  const std::vector<Case> cases = {{".atelier-write-Ab12Cd34Ef56", true, true},
                                   {".atelier-write-Zz99Yy88Xx77", false, false},  // a write going on now
                                   {"project.tzp", true, false},
                                   {".atelier-write", true, false}};
  auto check = [&](const fs::path& folder, const std::string& where) {
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << where << ": " << c.name;
  };

  auto writing = test::freshDirectory("stale-writes");
  for (const auto& c : cases) makeFile(writing / c.name, c.old);
  // This is the process's first write into the folder, and that write triggers the sweep.
  ASSERT_TRUE(writeFileAtomically(writing / "settings.json", "{}"));
  check(writing, "first write into the folder");

  auto started = test::freshDirectory("stale-start");
  // The same cases sit two levels down. There is one stale temporary at the top, and a link leads
  // to a folder holding another.
  for (const auto& c : cases) makeFile(started / "a" / "b" / c.name, c.old);
  makeFile(started / ".atelier-write-Top000000000", true);
  auto elsewhere = test::freshDirectory("stale-elsewhere");
  makeFile(elsewhere / ".atelier-write-Out000000000", true);
  fs::create_directory_symlink(elsewhere, started / "link");
  // Not recursive: only the top-level stale file goes, a count of 1.
  EXPECT_EQ(removeStaleAtomicWriteTemporaries(started, false), 1u);
  EXPECT_TRUE(fs::exists(started / "a" / "b" / cases[0].name)) << "the folder only, unless recursive";
  // Recursive: the one stale file in a/b goes. Nothing reached through the link is removed, so the
  // count is 1 again.
  EXPECT_EQ(removeStaleAtomicWriteTemporaries(started, true), 1u);
  check(started / "a" / "b", "recursive");
  EXPECT_TRUE(fs::exists(elsewhere / ".atelier-write-Out000000000")) << "links are not followed";
  // A missing folder counts as nothing to remove, not as an error.
  EXPECT_EQ(removeStaleAtomicWriteTemporaries(started / "missing", true), 0u);
}

// Both ways of opening below a root refuse every way out.
// Names from the page and from archives become paths: only a plain name
// may stand for one entry, and a ".." part anywhere leaves the folder.
TEST(ConfinedOpen, SingleNamesAndParentReferences) {
  struct Case {
    std::string text;
    bool singleName;
    bool parentReference;
  };
  // 255 bytes passes and 256 fails. "..hidden", "..." and "a/.../b" only look like parent
  // references.
  for (const auto& c : std::vector<Case>{{"photo.jpg", true, false},
                                         {"..hidden", true, false},
                                         {"...", true, false},
                                         {std::string(255, 'n'), true, false},
                                         {std::string(256, 'n'), false, false},
                                         {"", false, false},
                                         {".", false, false},
                                         {"..", false, true},
                                         {"a/b", false, false},
                                         {std::string("a\0b", 3), false, false},
                                         {"../etc", false, true},
                                         {"a/../b", false, true},
                                         {"a/..", false, true},
                                         {"a/.../b", false, false}}) {
    EXPECT_EQ(isSingleFileName(c.text), c.singleName) << logText(c.text);
    EXPECT_EQ(hasParentReference(c.text), c.parentReference) << logText(c.text);
  }
}

TEST(ConfinedOpen, NothingOutsideTheRootOpens) {
  auto base = test::freshDirectory("confined");
  auto root = base / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(base / "outside");
  std::ofstream(base / "outside" / "secret.txt") << "secret";
  std::ofstream(root / "inside.txt") << "inside";
  std::ofstream(root / "sub" / "nested.txt") << "nested";
  fs::create_symlink("inside.txt", root / "alias.txt");
  // escape, leak.txt and up.txt reach the same outside file, by a directory link, an absolute link
  // and a relative link.
  fs::create_directory_symlink(base / "outside", root / "escape");
  fs::create_symlink(base / "outside" / "secret.txt", root / "leak.txt");
  fs::create_symlink("../outside/secret.txt", root / "up.txt");
  ConfinedDirectory directory(root);

  struct Case {
    const char* path;
    const char* content;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"inside.txt", "inside"}, {"/inside.txt", "inside"}, {"sub/nested.txt", "nested"}, {"alias.txt", "inside"},
      {"escape/secret.txt", nullptr}, {"leak.txt", nullptr}, {"up.txt", nullptr}, {"../outside/secret.txt", nullptr},
      {"sub/../../outside/secret.txt", nullptr}, {"", nullptr},
  };
  struct Way {
    const char* name;
    std::function<int(const char*)> open;
  };
  // Both openers get the same cases and must give the same answers.
  for (const auto& way : std::vector<Way>{
           {"openat2", [&](const char* path) { return directory.open(path); }},
           {"canonical path", [&](const char* path) {
              return openBeneathByCanonicalPath(directory.root(), path, O_RDONLY);
            }}}) {
    for (const auto& c : cases) {
      int fd = way.open(c.path);
      if (!c.content) {
        EXPECT_LT(fd, 0) << way.name << ": " << c.path;
        if (fd >= 0) ::close(fd);
        continue;
      }
      ASSERT_GE(fd, 0) << way.name << ": " << c.path;
      char buffer[16] = {};
      // read can return -1, and a count that is not positive yields an empty string.
      auto n = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.content) << way.name << ": " << c.path;
    }
  }
}

}  // namespace
}  // namespace atelier
