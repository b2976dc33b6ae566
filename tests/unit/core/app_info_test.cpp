/*
 * Checks values read from the shipped resources (user agent, queue label, a localised string,
 * resource lookup) and how the testing switch is read from the command-line arguments.
 */
#include "core/app_info.h"
#include "core/resources.h"

#include <gtest/gtest.h>

namespace atelier {
namespace {

TEST(AppInfo, UserAgentAndLabelsFromTheShippedResources) {
  EXPECT_EQ(AppInfo::userAgent(), "tzrosx.default.org.atelier.Atelier/1.0.0.1");
  EXPECT_EQ(AppInfo::queueLabel(".textRenderingQueue"), "org.atelier.textRenderingQueue");
  EXPECT_EQ(Resources::localizedString("platform.alert.button"), "Quit");
  EXPECT_TRUE(Resources::urlForResource("branding", "json", "sync").has_value());
  EXPECT_FALSE(Resources::urlForResource("missing", "json", "sync").has_value());
}

TEST(TestingMode, OnlyTheExactArgumentCounts) {
  // Only an argument exactly equal to "testing" after the program name turns the mode on; a
  // prefixed or differently cased form does not.
  const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
      {{"atelier", "testing"}, true},
      {{"atelier", "--resources", "x", "testing"}, true},
      {{"atelier", "--testing"}, false},
      {{"atelier", "Testing"}, false},
      {{"atelier"}, false},
  };
  for (const auto& [arguments, expected] : cases) {
    std::vector<char*> argv;
    for (auto* argument : arguments) argv.push_back(const_cast<char*>(argument));
    TestingMode::setFromArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(TestingMode::isOn(), expected) << arguments.back();
  }
  // Resets the process-wide flag so that later tests run with it off.
  TestingMode::set(false);
}

// An account without user-dirs.dirs (a new one, i3 or sway without
// xdg-user-dirs) still has its pictures in ~/Pictures.

}  // namespace
}  // namespace atelier
