/*
 * Exercises ModalWebViewController, which webview.open creates to show a service's page in a modal
 * window until an address matches the request's pattern. The fixture installs a fake application
 * with a main window, a fake web context with a CookieManager, and fresh settings; tests read what
 * the fakes record and drive the controller through its navigation delegate methods. The open
 * call's ids stay with the controller until it ends by a match, a user close, a page close or a
 * replacing open, and each of these endings answers the page once and removes both ids. The
 * destructor clears the current controller and drains the main queue while the fake services are
 * still installed.
 */
#include "app/cookie_manager.h"
#include "app/modal_webview_controller.h"
#include "app/platform_services.h"
#include "app/webview_web_object.h"
#include "core/device_storage_manager.h"
#include "core/main_queue.h"
#include "support/bridge_harness.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;

class ModalWebViewTest : public ::testing::Test {
 protected:
  ModalWebViewTest() {
    // This is the window tests expect to be marked simulating while a modal is open.
    application->mainWindow = mainWindow;
    PlatformServices::set(application, std::make_shared<FakeShell>());
  }
  ~ModalWebViewTest() override {
    ModalWebViewController::setCurrent(nullptr);
    MainQueue::runUntilIdle();
    PlatformServices::set(nullptr, nullptr);
  }
  // The statements the page got for one call and what followed on the main queue.
  std::vector<std::string> call(const std::string& name, std::optional<std::string> parameters = std::nullopt) {
    // Uses only success and failure ids, so removals() lists two.
    return bridge.call(name, parameters, {.success = "s", .failure = "f", .extra = ""});
  }
  std::vector<std::string> take() { return bridge.page().take(); }
  static std::vector<std::string> removals() { return {BridgeHarness::removal("s"), BridgeHarness::removal("f")}; }
  static std::vector<std::string> answered(const std::string& statement) {
    auto all = removals();
    all.insert(all.begin(), statement);
    return all;
  }
  // Opens a service page; what the page heard meanwhile goes to openAnswers.
  std::shared_ptr<ModalWebViewController> open(const std::string& regex = "signed-in") {
    // The window asks for 500 by 400; answers an earlier open gets while this one starts land in
    // openAnswers too.
    openAnswers = call("webview.open", nlohmann::json({{"url", "https://service.test/login"},
                                                       {"regex", regex},
                                                       {"width", 500},
                                                       {"height", 400}})
                                           .dump());
    return ModalWebViewController::current();
  }
  // The description has the form the controller writes into its status-code log line.
  static platform::NavigationResponse response(const std::string& url, std::optional<int> status = 200) {
    return {url, status, "{ URL: " + url + " }"};
  }

  std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
  std::shared_ptr<FakeWindow> mainWindow = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeWebContext> context = std::make_shared<FakeWebContext>();
  // Built on the same context the views use, so cookie copying shows in context->cookies.
  CookieManager cookies{context};
  // Fresh settings keep TzEnableDebugging false until a test sets it.
  DeviceStorageManager storage{std::make_shared<UserDefaults>(freshDirectory("modal") / "settings.json")};
  BridgeHarness bridge{{std::make_shared<WebviewWebObject>()}};
  std::vector<std::string> openAnswers;
};

TEST_F(ModalWebViewTest, TheFirstMatchingResponseAnswersThePageAndClosesTheWindow) {
  // One session cookie for localhost and one for another domain; only the first is expected to be
  // copied.
  context->cookies = {{"sid", "abc", "localhost", "/", std::nullopt, false, true},
                      {"other", "1", "example.org", "/", 2000000000, true, false}};
  // Uppercase in the pattern checks that matching ignores case.
  auto controller = open("SIGNED-in");
  ASSERT_TRUE(controller);
  EXPECT_TRUE(openAnswers.empty()) << "no answer until it ends";
  ASSERT_EQ(application->modalWindows.size(), 1u);
  auto& window = *application->modalWindows[0];
  EXPECT_EQ(window.width, 500);
  EXPECT_EQ(window.height, 400);
  EXPECT_EQ(window.shown, 1);
  EXPECT_TRUE(mainWindow->simulating) << "the editor looks inactive behind it";

  // The local origin's cookies went to the service's domain before the page loaded.
  ASSERT_EQ(context->cookies.size(), 3u);
  EXPECT_EQ(context->cookies[2].name, "sid");
  EXPECT_EQ(context->cookies[2].domain, "127.0.0.1");
  EXPECT_TRUE(context->cookies[2].httpOnly);
  ASSERT_EQ(context->views.size(), 1u);
  auto& view = *context->views[0];
  EXPECT_EQ(window.content.get(), &view);
  EXPECT_EQ(view.loadedURL, "https://service.test/login");
  EXPECT_EQ(view.userAgent, "tzrosx.default.org.atelier.Atelier/1.0.0.1");
  // The same user agent is set on the view and on its requests.
  EXPECT_EQ(view.requestUserAgent, view.userAgent);
  EXPECT_EQ(view.loadTimeout, 60);
  ASSERT_EQ(view.delegate, controller.get());

  // True lets a response load; neither address matches, and 400 is not above the rejecting
  // threshold.
  EXPECT_TRUE(view.delegate->decidePolicyForNavigationResponse(response("https://service.test/login")));
  EXPECT_TRUE(view.delegate->decidePolicyForNavigationResponse(response("https://service.test/bad", 400)))
      << "400 is allowed";
  EXPECT_TRUE(take().empty());
  // Matched anywhere in the address, whatever the case; the page never shows it.
  EXPECT_FALSE(view.delegate->decidePolicyForNavigationResponse(response("https://service.test/Signed-In?u=1")));
  EXPECT_THAT(take(), ElementsAre("__bridge.callBackWithID(\"s\", \"https:\\/\\/service.test\\/Signed-In?u=1\")",
                                  "__bridge.removeCallBackWithID(\"s\")", "__bridge.removeCallBackWithID(\"f\")"));
  // Ending closes the window, and the main window stops looking inactive.
  EXPECT_TRUE(window.closed);
  EXPECT_FALSE(mainWindow->simulating);
  EXPECT_EQ(controller->matchedURL(), "https://service.test/Signed-In?u=1");
  EXPECT_EQ(ModalWebViewController::current(), controller) << "kept until the next open or close";
  EXPECT_EQ(call("webview.close"), removals()) << "answered once; the close itself has no answer";
}

TEST_F(ModalWebViewTest, EndingWithoutAMatchAnswersWithHowItEnded) {
  LogCapture log;
  {
    SCOPED_TRACE("closed by the user");
    // Info is enabled because a user's close is logged at info, not as an error.
    Log::setLevel(kLogError | kLogWarning | kLogInfo);
    auto controller = open();
    application->modalWindows.back()->close();
    // A user close answers failure code 301 and removes both ids.
    EXPECT_EQ(take(), answered("__bridge.callBackWithID(\"f\", 301)"));
    EXPECT_FALSE(mainWindow->simulating);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.texts().back(), "Error in open WebViewRequest: httpCancelled");
    EXPECT_EQ(log.lines().back().flag, kLogInfo) << "a user's choice is no error";
    Log::setLevel(kLogError | kLogWarning);
  }
  {
    SCOPED_TRACE("a status above 400 is cancelled; the window stays");
    auto controller = open();
    // Above 400 the response is refused, but the controller keeps running and answers nothing yet.
    EXPECT_FALSE(controller->decidePolicyForNavigationResponse(response("https://service.test/gone", 404)));
    EXPECT_FALSE(application->modalWindows.back()->closed);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(log.texts().back(), "Status code > 400: { URL: https://service.test/gone }");
    // The close call's output holds the open's failure answer with code 305 and its removals, then
    // the close call's own removals.
    auto ended = answered("__bridge.callBackWithID(\"f\", 305)");
    ended.insert(ended.end(), {removals()[0], removals()[1]});
    EXPECT_EQ(call("webview.close"), ended) << "the page's close ends it";
    EXPECT_EQ(ModalWebViewController::current(), nullptr);
  }
  {
    SCOPED_TRACE("a failed connection, then replaced by another open");
    auto controller = open();
    // The failure is only logged; the controller waits for a later response.
    controller->didFailProvisionalNavigation("Could not connect");
    EXPECT_EQ(log.texts().back(), "Connection failed with error: Could not connect");
    auto next = open();
    // Starting a new open ends the old one with code 300; its answer and removals arrive during
    // the new call.
    EXPECT_EQ(openAnswers, answered("__bridge.callBackWithID(\"f\", 300)"));
    EXPECT_TRUE(application->modalWindows[application->modalWindows.size() - 2]->closed);
    EXPECT_FALSE(application->modalWindows.back()->closed);
    // The new modal keeps the main window looking inactive.
    EXPECT_TRUE(mainWindow->simulating);
  }
  {
    SCOPED_TRACE("a match after a failure still succeeds");
    // The replacing controller from the previous block, still current.
    auto controller = ModalWebViewController::current();
    EXPECT_FALSE(controller->decidePolicyForNavigationResponse(response("https://service.test/x", 500)));
    EXPECT_FALSE(controller->decidePolicyForNavigationResponse(response("https://service.test/signed-in")));
    EXPECT_EQ(take(), answered("__bridge.callBackWithID(\"s\", \"https:\\/\\/service.test\\/signed-in\")"));
    // A success clears the error recorded from the 500.
    EXPECT_EQ(controller->error(), std::nullopt);
  }
}

TEST_F(ModalWebViewTest, BadRequestsFailWithInputInvalid) {
  LogCapture log;
  // An address that does not parse fails with code 12 before any window opens.
  EXPECT_EQ(call("webview.open", R"({"url":"not a url","regex":"x","width":1,"height":1})"),
            answered("__bridge.callBackWithID(\"f\", 12)"));
  EXPECT_EQ(log.texts().back(), "Error in open WebViewRequest: inputInvalid");
  // An invalid pattern fails the same way, with its text logged.
  EXPECT_EQ(call("webview.open", R"({"url":"https://service.test/","regex":"(unclosed","width":1,"height":1})"),
            answered("__bridge.callBackWithID(\"f\", 12)"));
  EXPECT_THAT(log.texts(), ::testing::Contains("Invalid regex pattern: (unclosed"));
  // A request without a regex fails the same way too.
  EXPECT_EQ(call("webview.open", R"({"url":"https://service.test/","width":1,"height":1})"),
            answered("__bridge.callBackWithID(\"f\", 12)"));
  EXPECT_TRUE(application->modalWindows.empty());
  EXPECT_FALSE(mainWindow->simulating);
}

TEST_F(ModalWebViewTest, PageNumbersAreBoundedAndLongAddressesAreMatchedSafely) {
  const struct {
    const char* width;
    const char* height;
    int expectedWidth, expectedHeight;
  } sizes[] = {{"1e10", "-1e10", 32767, 1}, {"560.9", "480", 560, 480}, {"-0.5", "1e300", 1, 32767}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.width);
    // Each request must add exactly one window, counted from the size before the call.
    const auto windows = application->modalWindows.size();
    call("webview.open", std::string(R"({"url":"https://service.test/","regex":"x","width":)") + size.width +
                             R"(,"height":)" + size.height + "}");
    ASSERT_EQ(application->modalWindows.size(), windows + 1);
    EXPECT_EQ(application->modalWindows.back()->width, size.expectedWidth);
    EXPECT_EQ(application->modalWindows.back()->height, size.expectedHeight);
  }
  // A pattern that repeats per character, over an address of 200,000 characters.
  auto controller = open(".*signed-in");
  auto longURL = "https://service.test/?" + std::string(200000, 'a');
  // The long address has no match and loads; adding /signed-in at the end makes it match.
  EXPECT_TRUE(controller->decidePolicyForNavigationResponse(response(longURL)));
  EXPECT_FALSE(controller->decidePolicyForNavigationResponse(response(longURL + "/signed-in")));
  EXPECT_EQ(controller->matchedURL(), longURL + "/signed-in");
}

TEST_F(ModalWebViewTest, ReturnsToTheFrontUnlessDebuggingOrInspecting) {
  // A short delay lets the timer fire inside the 0.2 seconds each check waits.
  ModalWebViewController::bringToFrontDelay = 0.05;
  auto controller = open();
  auto& window = *application->modalWindows.back();
  auto shownAfterAWhile = [&] {
    int before = window.shown;
    // The condition never holds, so this always runs the queue for the full 0.2 seconds.
    MainQueue::runUntil([] { return false; }, 0.2);
    return window.shown - before;
  };
  // Another ordinary window coming forward brings the modal back once after the delay.
  controller->otherWindowCameToFront(false);
  EXPECT_EQ(shownAfterAWhile(), 1);
  controller->otherWindowCameToFront(true);
  EXPECT_EQ(shownAfterAWhile(), 0) << "the web inspector may stay in front";
  storage.storage().setBool("TzEnableDebugging", true);
  controller->otherWindowCameToFront(false);
  EXPECT_EQ(shownAfterAWhile(), 0) << "so may anything while debugging";
  storage.storage().setBool("TzEnableDebugging", false);
  controller->otherWindowCameToFront(false);
  // A return queued just before the close does not show the closed window.
  window.close();
  EXPECT_EQ(shownAfterAWhile(), 0) << "not once it is closed";
  // Sets the shared delay back to 3.0 so later tests see it unchanged.
  ModalWebViewController::bringToFrontDelay = 3.0;
}

}  // namespace
}  // namespace atelier::test
