/*
 * Checks where the app finds the user's pictures and projects folders, and that its
 * application-support and temporary folders are created. It also checks that the temporary folder
 * is private, refuses a planted symlink, and is cleared of leftovers at start unless another
 * instance holds its lock. The tests change the XDG config file and folders under HOME, and reload
 * GLib's special-directory cache after each change.
 */
#include "core/app_paths.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace atelier {
namespace {

namespace fs = std::filesystem;

TEST(AppPaths, WithoutAUserDirsFileThePicturesFolderIsHomePictures) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(config);
  // Without a user-dirs file GLib reports no pictures folder, so the app falls back to
  // HOME/Pictures.
  std::filesystem::remove(std::filesystem::path(config) / "user-dirs.dirs");
  g_reload_user_special_dirs_cache();
  ASSERT_EQ(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES), nullptr);
  const auto pictures = std::filesystem::path(std::getenv("HOME")) / "Pictures";
  std::filesystem::remove_all(pictures);
  // The fallback is used only when the folder exists; without it, both pictures and projects are
  // empty.
  EXPECT_EQ(AppPaths::picturesDirectory(), std::nullopt) << "no folder: nothing to list";
  EXPECT_EQ(AppPaths::projectsDirectory(), std::nullopt);
  std::filesystem::create_directories(pictures);
  EXPECT_EQ(AppPaths::picturesDirectory(), pictures);
  // Projects live in an "Atelier" subfolder of the pictures folder.
  EXPECT_EQ(AppPaths::projectsDirectory(), pictures / "Atelier");

  // An XDG setting takes precedence over the fallback; GLib expands $HOME in it.
  std::ofstream(std::filesystem::path(config) / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(AppPaths::picturesDirectory(), std::filesystem::path(std::getenv("HOME")) / "Photos") << "the setting wins";
  // The file is removed again so that later tests start without it.
  std::filesystem::remove(std::filesystem::path(config) / "user-dirs.dirs");
  g_reload_user_special_dirs_cache();
}

TEST(AppPaths, ApplicationSupportDirectoriesAreCreated) {
  // The relative path is created under dataHome/org.atelier.Atelier with its intermediate folders;
  // nullopt gives the base folder itself.
  auto directory = urlForDirectoryInApplicationSupport(std::string("File Storage/.protectedFileStorage"), false);
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(*directory, AppPaths::dataHome() / "org.atelier.Atelier" / "File Storage/.protectedFileStorage");
  EXPECT_TRUE(fs::is_directory(*directory));
  EXPECT_EQ(urlForDirectoryInApplicationSupport(std::nullopt, false), AppPaths::dataHome() / "org.atelier.Atelier");

  // A file where the directory should be: logged, nothing returned.
  std::ofstream(AppPaths::dataHome() / "org.atelier.Atelier" / "blocker") << "x";
  test::LogCapture log;
  // Creation fails because "blocker" is a file, so the call returns nothing and logs one line.
  EXPECT_FALSE(urlForDirectoryInApplicationSupport(std::string("blocker/inner"), false).has_value());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.texts()[0].starts_with("failed to create directory in application support: ")) << log.texts()[0];
}

TEST(AppPaths, TemporaryDirectoryIsPrivate) {
  auto directory = AppPaths::temporaryDirectory();
  EXPECT_EQ(directory, AppPaths::cacheHome() / "org.atelier.Atelier" / "tmp");
  struct stat info {};
  ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
  // Only the owner permission bits may be set, giving mode 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A symlink planted where the directory goes is refused.
  auto planted = test::freshDirectory("planted") / "tmp";
  fs::create_directory_symlink(test::freshDirectory("elsewhere"), planted);
  std::string error;
  // Failure is reported through the return value, and error is filled in.
  EXPECT_FALSE(AppPaths::ensurePrivateDirectory(planted, error));
  EXPECT_FALSE(error.empty());
}

TEST(AppPaths, RenditionsLiveInTheCacheBesideTheTemporaryFolder) {
  auto renditions = AppPaths::renditionsDirectory();
  // Renditions sit in imagesv2 under the cache directory, outside tmp, so clearing tmp does not
  // reach them.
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
  // The leftovers are nested folders, a partial file, and a symlink to a file outside the folder.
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
  // Alone, only the lock file remains; while another holder keeps a shared lock on .lock, every
  // leftover stays.
  for (const auto& c : std::vector<Case>{
           {"alone", false, {".lock"}},
           {"beside a running instance", true, {".lock", "download.part", "import-1", "link"}},
       }) {
    plantLeftovers();
    int other = -1;
    if (c.anotherInstance) {
      other = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      // A shared lock held through a separate descriptor, the way another instance would hold the
      // folder.
      ASSERT_EQ(::flock(other, LOCK_SH), 0);
    }
    AppPaths::resetForTesting();  // lets go of this process's hold too
    EXPECT_EQ(AppPaths::temporaryDirectory(), folder);
    EXPECT_EQ(test::directoryEntries(folder), c.left) << c.name;
    // Removing the symlink must not delete the file it points to.
    EXPECT_TRUE(fs::exists(outside)) << "links are removed, never followed: " << c.name;
    if (other >= 0) ::close(other);
    // Clears what was kept so that the next case starts from the same leftovers.
    for (const auto& name : c.left) {
      if (name != ".lock") fs::remove_all(folder / name);
    }
  }
}

}  // namespace
}  // namespace atelier
