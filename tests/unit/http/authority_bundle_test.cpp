#include "core/file_io.h"
#include "http/authority_bundle.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

// The extra authorities are trusted beside the system's, from one file
// libcurl can keep loaded; without a readable system bundle, as curl would.
TEST(AuthorityBundle, ExtraAuthoritiesJoinTheSystemBundle) {
  auto directory = freshDirectory("authorities");
  auto system = (directory / "system.pem").string();
  auto extra = (directory / "extra.pem").string();
  std::ofstream(system) << "SYSTEM";
  std::ofstream(extra) << "EXTRA";
  struct Case {
    std::string name;
    std::string extraFile;
    std::string systemFile;
    std::optional<std::string> content;  // of the file named; nothing: the file is the one expected
    std::string file;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"no extra", "", system, std::nullopt, system, ""},
      {"no extra, no system bundle", "", "", std::nullopt, "", "/etc/ssl/certs"},
      {"extra and system", extra, system, "SYSTEM\nEXTRA\n", "", ""},
      {"system bundle unreadable", extra, (directory / "missing.pem").string(), std::nullopt, extra, "/etc/ssl/certs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bundle = AuthorityBundle::make(c.extraFile, c.systemFile, "/etc/ssl/certs", directory);
    EXPECT_EQ(bundle.folder, c.folder);
    if (c.content) {
      EXPECT_EQ(readFileContents(bundle.file), c.content);
    } else {
      EXPECT_EQ(bundle.file, c.file);
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 2) << "nothing left in the folder";
}

}  // namespace
}  // namespace atelier::test
