// The page's reference (docs/page-api.md) names every web object and every
// function the application registers, so the two cannot drift apart.
#include "app/app_delegate.h"
#include "app/close_manager.h"
#include "core/main_queue.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace atelier::test {
namespace {

// Launches a full AppDelegate on fake window, panels, application and web context, then reads the
// reference and checks that each registered web object has a "## `name`" heading and each function
// in its table appears as `object.function`. The counts also pin the registry: 9 objects and more
// than 60 functions.
TEST(PageApiReference, NamesEveryWebObjectAndFunctionOfTheRegistry) {
  auto context = std::make_shared<FakeWebContext>();
  auto delegate = std::make_unique<AppDelegate>(
      DesktopServices{std::make_shared<FakeWindow>(), std::make_shared<FakePanels>(),
                      std::make_shared<FakeApplication>(), context},
      std::make_shared<UserDefaults>(UserDefaults::standardFile()));
  // applicationDidFinishLaunching takes a mutable argv, so the program name lives in a writable
  // array.
  char name[] = "atelier";
  char* argv[] = {name};
  delegate->applicationDidFinishLaunching(1, argv);
  // Drained so anything the launch queued has run before the registry is read.
  MainQueue::runUntilIdle();

  // ATELIER_DOCS_DIR comes from the build; an unreadable file leaves the text empty and stops the
  // test at the next check.
  std::ifstream file(ATELIER_DOCS_DIR "/page-api.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::string reference = text.str();
  ASSERT_FALSE(reference.empty());

  auto handler = delegate->webViewController()->messageHandler();
  auto objects = handler->webObjectNames();
  EXPECT_EQ(objects.size(), 9u) << "the application's whole registry";
  size_t functions = 0;
  for (const auto& object : objects) {
    EXPECT_NE(reference.find("## `" + object + "`"), std::string::npos) << "no section for " << object;
    for (const auto& [function, unused] : handler->webObject(object)->functionTable()) {
      ++functions;
      EXPECT_NE(reference.find("`" + object + "." + function + "`"), std::string::npos)
          << "docs/page-api.md does not describe " << object << "." << function;
    }
  }
  EXPECT_GT(functions, 60u);
  // The delegate goes first; then the shared close handlers, which outlive it, are cleared and
  // queued work drained so later tests start clean.
  delegate.reset();
  CloseManager::shared().closeHandlers.clear();
  MainQueue::runUntilIdle();
}

}  // namespace
}  // namespace atelier::test
