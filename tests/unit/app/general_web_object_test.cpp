/*
 * Drives GeneralWebObject and NotificationsWebObject through a BridgeHarness and checks the exact
 * statements the page receives for each call, with fake application and shell objects installed
 * through PlatformServices. A finished call ends with removal of its success, failure and extra
 * ids ("s", "f", "x"), after any answer; calls that keep their ids for later answers end without
 * those removals. The fixture resets the shared singletons it touches (PlatformServices,
 * CloseManager, the log level) so no test leaks state into the next.
 */
#include "app/close_manager.h"
#include "app/general_web_object.h"
#include "app/notification_names.h"
#include "app/notifications_web_object.h"
#include "app/platform_services.h"
#include "app/print_manager.h"
#include "core/device_storage_manager.h"
#include "core/main_queue.h"
#include "support/fake_platform.h"
#include "support/bridge_harness.h"
#include "updates/reachability_compat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ServicesTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the fakes exist when they are installed.
  ServicesTest() {
    PlatformServices::set(application, shell);
  }
  // Undoes the shared changes the tests make: the services, CloseManager's handlers and close
  // flag, and a log level a test may raise for info and debug lines.
  ~ServicesTest() override {
    PlatformServices::set(nullptr, nullptr);
    CloseManager::shared().closeHandlers.clear();
    CloseManager::shared().reallyClose = false;
    Log::setLevel(kLogError | kLogWarning);
  }
  // Returns the statements the page received for one call with the harness's default ids, which
  // the removals below show to be "s", "f" and "x".
  std::vector<std::string> call(const std::string& name, std::optional<std::string> parameters = std::nullopt) {
    return bridge.call(name, parameters);
  }
  // The three removals that close a finished call, in the order success, failure, extra.
  static std::vector<std::string> removals() {
    return {BridgeHarness::removal("s"), BridgeHarness::removal("f"), BridgeHarness::removal("x")};
  }
  // A finished call with one answer: the answer statement first, then the removals.
  static std::vector<std::string> answered(const std::string& statement) {
    auto all = removals();
    all.insert(all.begin(), statement);
    return all;
  }

  std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  // Both objects share one bridge, so "general." and "notifications." calls are routed to their
  // own object.
  BridgeHarness bridge{{std::make_shared<GeneralWebObject>(nullptr), std::make_shared<NotificationsWebObject>()}};
};

TEST_F(ServicesTest, SettingsQueriesAndFixedAnswers) {
  // A settings file in a fresh directory, so TzEnableDebugging starts unset and isInDebugMode
  // first answers false.
  DeviceStorageManager storage(std::make_shared<UserDefaults>(freshDirectory("general") / "settings.json"));
  EXPECT_EQ(call("general.isInDebugMode"), answered("__bridge.callBackWithID(\"s\", false)"));
  // The debug answer is read from storage on each call, so flipping the stored bool changes the
  // next answer.
  storage.storage().setBool("TzEnableDebugging", true);
  EXPECT_EQ(call("general.isInDebugMode"), answered("__bridge.callBackWithID(\"s\", true)"));
  EXPECT_EQ(call("general.isOfflineDataDisabled"), answered("__bridge.callBackWithID(\"s\", false)"));
  EXPECT_EQ(call("general.getAnalyticsEnabled"), answered("__bridge.callBackWithID(\"s\", false)"));
  EXPECT_EQ(call("general.isFirebaseAvailable"), answered("__bridge.callBackWithID(\"s\", false)"));
  EXPECT_EQ(call("general.openUserConsent"), answered("__bridge.callBackWithID(\"s\")"));
  // These answer nothing; only the ids are removed.
  for (const auto* quiet : {"general.hideSplashscreen", "general.openAppSettings"}) EXPECT_EQ(call(quiet), removals());
  EXPECT_EQ(call("general.enforceOrientation", "sideways"), removals()) << "errors swallowed";
  EXPECT_EQ(call("general.enforceOrientation"), removals());
  // A value that is not a boolean fails with code 12, as does general.log without its message.
  EXPECT_EQ(call("general.setAnalyticsEnabled", "maybe"), answered("__bridge.callBackWithID(\"f\", 12)"));
  EXPECT_EQ(call("general.log"), answered("__bridge.callBackWithID(\"f\", 12)"));
}

TEST_F(ServicesTest, CloseRequestHandlersByTheirIds) {
  // Adding a handler answers its id on "s" and removes no ids, because "x" must stay to report
  // close requests.
  auto added = call("general.addCloseRequestHandler");
  ASSERT_EQ(added.size(), 1u) << "the ids stay while the handler is registered";
  // Cuts the id out of the answer: for __bridge.callBackWithID("s", 57) removing the prefix leaves
  // 57) and pop_back leaves 57.
  auto id = added[0].substr(std::string("__bridge.callBackWithID(\"s\", ").size());
  id.pop_back();
  ASSERT_EQ(CloseManager::shared().closeHandlers.size(), 1u);

  // A close request is reported to the page on the extra id, with no argument.
  CloseManager::shared().requestClose();
  EXPECT_THAT(bridge.page().take(), ElementsAre("__bridge.callBackWithID(\"x\")"));

  // A bare number loses its first and last digit, so it names no handler.
  EXPECT_EQ(call("general.removeCloseRequestHandler", id), answered("__bridge.callBackWithID(\"f\", 12)"));
  EXPECT_EQ(call("general.removeCloseRequestHandler", "\"x" + id + "\""), removals()) << "not a number: nothing";
  // The id passed as a JSON string, the form removal accepts.
  auto removed = call("general.removeCloseRequestHandler", "\"" + id + "\"");
  EXPECT_THAT(removed, ::testing::Contains("__bridge.callBackWithID(\"s\")"));
  // The stored request is released: the first call's ids leave the page too.
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "__bridge.removeCallBackWithID(\"x\")"), 2);
  EXPECT_TRUE(CloseManager::shared().closeHandlers.empty());
  // A second removal of the same id finds no handler and fails with code 12.
  EXPECT_EQ(call("general.removeCloseRequestHandler", "\"" + id + "\""), answered("__bridge.callBackWithID(\"f\", 12)"));

  EXPECT_EQ(application->terminations, 0);
  // Closing sets reallyClose and terminates the fake application exactly once.
  call("general.closeApplication");
  EXPECT_TRUE(CloseManager::shared().reallyClose);
  EXPECT_EQ(application->terminations, 1);
}

TEST_F(ServicesTest, NotificationsLinksAndTheProgressWindow) {
  // Info and debug lines are enabled so the notification and webview-init lines reach the capture;
  // the fixture restores the level afterwards.
  Log::setLevel(kLogError | kLogWarning | kLogInfo | kLogDebug);
  LogCapture log;
  // A toast becomes a heads-up shown for 1.0 although 0.2 was asked, as the check below expects.
  call("general.showNotification", R"({"message":"Saved","duration":0.2,"type":"toast"})");
  call("general.showNotification", R"({"message":"Done","duration":5,"type":"banner"})");
  call("general.showNotification", R"({"message":"3","duration":0,"type":"badge"})");
  // An unknown type fails with code 12 and shows nothing.
  EXPECT_EQ(call("general.showNotification", R"({"message":"x","duration":1,"type":"popup"})"),
            answered("__bridge.callBackWithID(\"f\", 12)"));
  EXPECT_THAT(shell->headsUps, ElementsAre(std::pair<std::string, double>{"Saved", 1.0}));
  EXPECT_THAT(shell->banners, ElementsAre("Done"));
  EXPECT_THAT(shell->badges, ElementsAre("3"));
  EXPECT_TRUE(log.contains("Notification: Saved type: toast"));

  call("general.openInSystemBrowser", "\"https://example.com/help\"");
  // An address that does not parse is only logged; nothing is opened.
  call("general.openInSystemBrowser", "\"not a url\"");
  call("general.updateApplication");
  EXPECT_THAT(application->openedURLs, ElementsAre("https://example.com/help", "appstream://org.atelier.Atelier"));
  EXPECT_TRUE(log.contains("test - open in system browser: not a url"));

  call("general.showModal", "\"Exporting…\"");
  // The fake shell records hiding as "(hidden)".
  call("general.hideModal");
  EXPECT_THAT(shell->progress, ElementsAre("Exporting…", "(hidden)"));
  // With an extra callback the window offers Cancel, which the page hears.
  call("general.showModal", "\"Uploading…\"");
  ASSERT_TRUE(shell->progressCancel);
  // Pressing Cancel answers "cancel" on the extra id.
  shell->progressCancel();
  EXPECT_THAT(bridge.page().take(), ::testing::Contains("__bridge.callBackWithID(\"x\", \"cancel\")"));
  // Sent with an empty extra id, so nothing could carry a cancel back to the page.
  bridge.send("general.showModal", "\"Saving…\"", {.success = "s", .failure = "", .extra = ""});
  EXPECT_FALSE(shell->progressCancel) << "no way to stop it: no Cancel";
  call("general.hideModal");
  call("general.log", "\"hello\"");
  call("general.webViewDidInit");
  EXPECT_TRUE(log.contains("Log: hello"));
  EXPECT_TRUE(log.contains("webview did init"));
}

TEST_F(ServicesTest, RegisteredNotificationsCallThePageBackEachTime) {
  // Registering keeps "s" for the notifications, so the call ends without answer or removals.
  EXPECT_THAT(call("notifications.registerCallback", "\"TzSomething\""), IsEmpty()) << "kept for later answers";
  // Each post answers again; TzOther is not registered and produces nothing.
  NotificationCenter::defaultCenter().post("TzSomething");
  NotificationCenter::defaultCenter().post("TzSomething");
  NotificationCenter::defaultCenter().post("TzOther");
  EXPECT_THAT(bridge.page().take(), ElementsAre("__bridge.callBackWithID(\"s\", \"TzSomething\")",
                                        "__bridge.callBackWithID(\"s\", \"TzSomething\")"));

  // The page's posting reaches native observers before the call returns.
  std::vector<std::string> seen;
  auto token = NotificationCenter::defaultCenter().addObserver(
      notifications::kPrint, [&](const Notification& n) { seen.push_back(n.name); });
  call("notifications.postNotification", "\"TzPrintNotification\"");
  // The observer is removed before the check so it does not outlive seen.
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_THAT(seen, ElementsAre("TzPrintNotification"));

  // The legacy reachability name is answered on reachability changes.
  bridge.page().clear();
  call("notifications.registerCallback", std::string("\"") + NotificationsWebObject::kLegacyReachabilityName + "\"");
  ReachabilityCompat::shared().update(ReachabilityStatus::notReachable);
  // The queue is drained so any work the update posted has run before the check.
  MainQueue::runUntilIdle();
  EXPECT_THAT(bridge.page().statements(), ::testing::Contains(std::string("__bridge.callBackWithID(\"s\", \"") +
                                                      ReachabilityCompat::kReachabilityDidChange + "\")"));
  // Puts the shared reachability state back to unknown for later tests, draining what that update
  // posts.
  ReachabilityCompat::shared().update(ReachabilityStatus::unknown);
  MainQueue::runUntilIdle();
}

TEST(PrintManager, ADocumentThatIsNotTextIsLogged) {
  LogCapture log;
  // A number instead of an HTML string is logged with its JSON text; an absent document is logged
  // as nil.
  PrintManager::shared().showPrintOfferMenu(nlohmann::json(42));
  PrintManager::shared().showPrintOfferMenu(std::nullopt);
  EXPECT_THAT(log.texts(), ElementsAre("Could not get document html: 42", "Could not get document html: nil"));
}

}  // namespace
}  // namespace atelier::test
