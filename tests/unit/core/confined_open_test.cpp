/*
 * Tests the name checks and the two openers that keep file access inside one root folder. The
 * first test sorts names by the table's verdicts: whether a name is a single entry, and whether it
 * holds a ".." part. The second test builds a root beside an "outside" folder and adds links that
 * point both in and out. It then sends the same paths through ConfinedDirectory::open and
 * openBeneathByCanonicalPath. Each open must give the file's text or a negative descriptor.
 */
#include "core/confined_open.h"
#include "core/text_helpers.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace atelier {
namespace {

namespace fs = std::filesystem;

// Names from the page and from archives become paths: only a plain name
// may stand for one entry, and a ".." part anywhere leaves the folder.
TEST(ConfinedOpen, SingleNamesAndParentReferences) {
  struct Case {
    std::string text;
    bool singleName;
    bool parentReference;
  };
  // A name of 255 bytes passes and one of 256 fails. "..hidden", "..." and "a/.../b" show that
  // only an exact ".." part counts as a parent reference.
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
    // logText keeps the embedded NUL and the long names printable in failure messages.
    EXPECT_EQ(isSingleFileName(c.text), c.singleName) << logText(c.text);
    EXPECT_EQ(hasParentReference(c.text), c.parentReference) << logText(c.text);
  }
}

// Both ways of opening below a root refuse every way out.
TEST(ConfinedOpen, NothingOutsideTheRootOpens) {
  auto base = test::freshDirectory("confined");
  auto root = base / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(base / "outside");
  std::ofstream(base / "outside" / "secret.txt") << "secret";
  std::ofstream(root / "inside.txt") << "inside";
  std::ofstream(root / "sub" / "nested.txt") << "nested";
  // alias.txt is a relative link that stays inside and must still open. escape, leak.txt and
  // up.txt all reach the outside file, through a directory link, an absolute link and a relative
  // "../" link.
  fs::create_symlink("inside.txt", root / "alias.txt");
  fs::create_directory_symlink(base / "outside", root / "escape");
  fs::create_symlink(base / "outside" / "secret.txt", root / "leak.txt");
  fs::create_symlink("../outside/secret.txt", root / "up.txt");
  ConfinedDirectory directory(root);

  struct Case {
    const char* path;
    const char* content;  // nothing: refused
  };
  // A leading "/" means the root itself, not the filesystem root. The empty path is refused.
  const std::vector<Case> cases = {
      {"inside.txt", "inside"}, {"/inside.txt", "inside"}, {"sub/nested.txt", "nested"}, {"alias.txt", "inside"},
      {"escape/secret.txt", nullptr}, {"leak.txt", nullptr}, {"up.txt", nullptr}, {"../outside/secret.txt", nullptr},
      {"sub/../../outside/secret.txt", nullptr}, {"", nullptr},
  };
  struct Way {
    const char* name;
    std::function<int(const char*)> open;
  };
  // Every case runs through both ways, so the two openers must agree case by case.
  for (const auto& way : std::vector<Way>{
           {"openat2", [&](const char* path) { return directory.open(path); }},
           {"canonical path", [&](const char* path) {
              return openBeneathByCanonicalPath(directory.root(), path, O_RDONLY);
            }}}) {
    for (const auto& c : cases) {
      int fd = way.open(c.path);
      if (!c.content) {
        EXPECT_LT(fd, 0) << way.name << ": " << c.path;
        // A descriptor that opened against the expectation is still closed, so it does not leak
        // into later cases.
        if (fd >= 0) ::close(fd);
        continue;
      }
      ASSERT_GE(fd, 0) << way.name << ": " << c.path;
      // Sixteen bytes holds any expected content. read can return -1, so a count that is not
      // positive becomes an empty string, not a huge size_t.
      char buffer[16] = {};
      auto n = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.content) << way.name << ": " << c.path;
    }
  }
}

}  // namespace
}  // namespace atelier
