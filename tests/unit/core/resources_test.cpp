/*
 * Each test points resource lookup at its own fresh folder and puts the previous folder back
 * afterwards. It checks that a branding value is read by dotted key path from sync/branding.json,
 * and that app info and localized strings fall back quietly when their files are missing.
 */
#include "core/app_info.h"
#include "core/branding.h"
#include "core/resources.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace atelier {
namespace {

namespace fs = std::filesystem;

class ResourceDirectoryTest : public ::testing::Test {
 protected:
  // The old directory is read before the switch so TearDown can restore it for later tests.
  void SetUp() override {
    saved = Resources::directory();
    Resources::setDirectory(directory);
    fs::create_directories(directory / "sync");
  }
  void TearDown() override { Resources::setDirectory(saved); }
  // The stream truncates by default, so each call replaces the whole branding file.
  void writeBranding(const std::string& json) { std::ofstream(directory / "sync" / "branding.json") << json; }

  fs::path saved;
  fs::path directory = test::freshDirectory("resources");
};

TEST_F(ResourceDirectoryTest, BrandingValueByKeyPath) {
  // Before any branding file exists, the lookup gives nullopt.
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), std::nullopt) << "no file";
  writeBranding(R"({"meta": {"osx-title-bar-color": "#1a2b3c", "number": 5}, "top": "t"})");
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), "#1a2b3c");
  EXPECT_EQ(brandingValue("top"), "t");
  // Only string leaves count: a number, an object, a path through a string and a missing key all
  // give nullopt.
  EXPECT_EQ(brandingValue("meta.number"), std::nullopt);
  EXPECT_EQ(brandingValue("meta"), std::nullopt);
  EXPECT_EQ(brandingValue("top.deeper"), std::nullopt);
  EXPECT_EQ(brandingValue("meta.missing"), std::nullopt);
  // A top-level array and unparsable text also give nullopt, not an exception.
  writeBranding("[1, 2]");
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), std::nullopt);
  writeBranding("{broken");
  EXPECT_EQ(brandingValue("meta.osx-title-bar-color"), std::nullopt);
}

TEST_F(ResourceDirectoryTest, InfoAndStringsFallBackQuietly) {
  EXPECT_EQ(AppInfo::bundleIdentifier(), "org.atelier.Atelier");
  // With no Info.json, the display name is empty, the bundle identifier keeps a built-in value and
  // a string without a translation comes back as its own key.
  EXPECT_EQ(AppInfo::displayName(), "");
  EXPECT_EQ(Resources::localizedString("platform.alert.warning"), "platform.alert.warning");
  std::ofstream(directory / "Info.json") << R"({"CFBundleName": "Name only", "CFBundleShortVersionString": "3.2"})";
  // The directory is set again after Info.json is written, and the new values are expected only
  // after that call.
  Resources::setDirectory(directory);
  EXPECT_EQ(AppInfo::displayName(), "Name only");
  EXPECT_EQ(AppInfo::shortVersion(), "3.2");
  // A key absent from Info.json gives an empty string.
  EXPECT_EQ(AppInfo::buildNumber(), "");
}

}  // namespace
}  // namespace atelier
