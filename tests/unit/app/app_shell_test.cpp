/*
 * Exercises AppDelegate against fake window, panel, application and web-context objects. Each test
 * starts it through applicationDidFinishLaunching and drains MainQueue, so deferred work has
 * finished before the assertions run. Page traffic is simulated by posting JSON messages into the
 * fake web view and reading back the scripts it was asked to evaluate. User answers come from the
 * panels' nextButton, enteredText, chosenFiles or user callback. Several singletons outlive a
 * test: CloseManager, PlatformServices, Resources, the standard settings file and device storage.
 * Tests that change them put them back, and TearDown clears the close state and the log level.
 */
#include "app/app_delegate.h"
#include "app/application_settings.h"
#include "app/close_manager.h"
#include "app/notification_names.h"
#include "app/platform_services.h"
#include "app/window_geometry.h"
#include "app/web_comm_platform_handler.h"
#include "menu/core_menu_item.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "core/color.h"
#include "core/device_storage_manager.h"
#include "core/json_writer.h"
#include "core/main_queue.h"
#include "core/resources.h"
#include "http/proxy_address.h"
#include "images/media_library/media_library_image_source.h"
#include "support/catalogue_fixture.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"
#include "updates/reachability_compat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Device-storage key under which the proxy's port is remembered between runs; removing it asks for
// a free port, and setting it makes the next start try that port first.
constexpr const char* kPortKey = "TzProxyPort";

// Reads a bundled resource in full; istreambuf_iterator copies raw bytes, whitespace included, so
// the injected scripts can be compared byte for byte with the files.
std::string resourceText(const std::string& name) {
  std::ifstream in(Resources::directory() / name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture giving each test fresh fakes and a delegate bound to the standard settings file; the
// delegate is built in SetUp but only started by launch().
class AppShellTest : public ::testing::Test {
 protected:
  // The delegate captures the current fake pointers here, so a test that swaps window or context
  // must also rebuild the delegate for the swap to take effect.
  void SetUp() override {
    delegate = std::make_unique<AppDelegate>(DesktopServices{window, panels, application, context},
                                             std::make_shared<UserDefaults>(UserDefaults::standardFile()));
  }
  // The delegate is destroyed first, then the process-wide close state a test may have set is
  // cleared and the log level restored, since these singletons survive into the next test.
  void TearDown() override {
    delegate.reset();
    CloseManager::shared().closeHandlers.clear();
    CloseManager::shared().reallyClose = false;
    Log::setLevel(kLogError | kLogWarning);
  }
  // Starts the delegate with a one-element argv, pumps the main queue until idle and returns the
  // first web view the fake context made, which is the editor's page.
  FakeWebView& launch() {
    // A writable array is needed because the launch entry takes char*, as main's argv does.
    char name[] = "atelier";
    char* argv[] = {name};
    delegate->applicationDidFinishLaunching(1, argv);
    MainQueue::runUntilIdle();
    return *context->views.at(0);
  }

  // The fakes are shared with DesktopServices and keep every call the delegate makes, so tests can
  // read the window, panel and application records after the fact.
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
  std::shared_ptr<FakeWebContext> context = std::make_shared<FakeWebContext>();
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppShellTest, LaunchLoadsTheStartPageWithTheInjectedScripts) {
  auto& view = launch();
  // The port is read after launch, once the server has chosen it, because the start URL and the
  // proxy script both embed it.
  const auto port = std::to_string(ProxyAddress::port());
  EXPECT_EQ(window->content.get(), &view);
  EXPECT_EQ(window->delegate, delegate.get());
  EXPECT_EQ(window->title, "Atelier");
  EXPECT_EQ(window->titleBarColor, colorFromHexString("#2b2f36"));
  EXPECT_EQ(view.loadedURL, "http://localhost:" + port + "/_webapp/index.html");
  EXPECT_EQ(view.userAgent, "tzrosx.default.org.atelier.Atelier/1.0.0.1");
  EXPECT_EQ(view.requestUserAgent, view.userAgent);
  EXPECT_EQ(view.loadTimeout, 60);
  EXPECT_NE(view.delegate, nullptr);

  const auto& scripts = view.configuration.userScripts;
  // Four scripts in a fixed order: bridge objects, app info, AJAX proxy, print override; the
  // indices below rely on that order.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_THAT(scripts[0], StartsWith(resourceText("objects.js")));
  // The expected names are taken from the live message handler, not a fixed list, so registering
  // another web object keeps this test valid.
  auto answering = delegate->webViewController()->messageHandler()->webObjectNames();
  EXPECT_THAT(answering, Contains("general"));
  // Dumping the vector through nlohmann::json gives a JSON array of strings, the form the page
  // reads.
  EXPECT_THAT(scripts[0], HasSubstr("\n__bridge.webObjects = " + nlohmann::json(answering).dump() + ";\n"))
      << "the page is told which web objects answer";
  EXPECT_THAT(scripts[1], StartsWith(R"(__bridge["shortVersion"] = "1.0.0";__bridge["os"] = "osx";)"));
  EXPECT_EQ(scripts[2], "var __tzr_proxy_url = \"http://localhost:" + port + "/__tzr_proxy/\";\n" +
                            resourceText("ajax-proxy.js"));
  EXPECT_EQ(scripts[3], "window.print = function() { _osx.notifications.postNotification('TzPrintNotification'); }");
  // Every page message arrives through the single handler named allMessages and is dispatched by
  // its "name" field.
  ASSERT_EQ(view.configuration.messageHandlers.size(), 1u);
  EXPECT_EQ(view.configuration.messageHandlers[0].first, "allMessages");
  EXPECT_TRUE(panels->sheets.empty()) << "the settings file exists once the port is remembered";
}

// The delegate builds the server with the web view's cleaner, so starting
// it reaches WebKit: caches cleared at every start, and all website data
// removed when the remembered port is taken and the page's origin changes.
TEST_F(AppShellTest, ServerStartCleansTheWebViewsData) {
  // The other program's port is held from the start: a port freed by a
  // start here could be taken by a test running beside this one.
  PortHolder blocker(0);
  // Binding port 0 lets the system pick a free port; the blocker then keeps it, so the second
  // launch finds its remembered port taken.
  ASSERT_TRUE(blocker.bound());
  // No port remembered from an earlier run: a free one.
  DeviceStorageManager::shared()->storage().removeObject(kPortKey);
  launch();
  EXPECT_EQ(context->cacheRemovals, 1);
  EXPECT_EQ(context->fullRemovals, 0);
  // Draining after the reset lets the first server wind down before a second delegate starts on
  // the same settings.
  delegate.reset();
  MainQueue::runUntilIdle();

  // A fresh context restarts the removal counters, so the counts below belong to the second launch
  // alone.
  auto freshContext = std::make_shared<FakeWebContext>();
  context = freshContext;
  delegate = std::make_unique<AppDelegate>(DesktopServices{window, panels, application, context},
                                           std::make_shared<UserDefaults>(UserDefaults::standardFile()));
  // The port remembered last time is another program's now.
  DeviceStorageManager::shared()->storage().setInteger(kPortKey, blocker.port());
  launch();
  // The taken port is abandoned for another, which moves the page's origin and so triggers the
  // full removal.
  EXPECT_NE(ProxyAddress::port(), blocker.port());
  EXPECT_EQ(context->cacheRemovals, 2) << "once for the refused port, once for the new one";
  EXPECT_EQ(context->fullRemovals, 1);
}

TEST_F(AppShellTest, PostedMessagesAreDispatchedAndAnsweredInThePage) {
  auto& view = launch();
  view.evaluated.clear();
  // "parameters" carries JSON text, so the string value brings its own quotes; the failure
  // callback f1 is called with 1 and both IDs are released, success first.
  view.post({{"name", "orientation.lock"}, {"parameters", "\"portrait\""}, {"failure", "f1"}, {"success", "s1"}});
  MainQueue::runUntilIdle();
  // One evaluation per answer: the callback with the removals it releases,
  // each of which still runs should the one before it throw.
  EXPECT_THAT(view.evaluated, ElementsAre("try{__bridge.callBackWithID(\"f1\", 1)}finally{try{"
                                          "__bridge.removeCallBackWithID(\"s1\")}finally{"
                                          "__bridge.removeCallBackWithID(\"f1\")}}"));
  view.evaluated.clear();
  // With only a success ID and no callback made, the single evaluation just releases s2.
  view.post({{"name", "orientation.spin"}, {"success", "s2"}});
  MainQueue::runUntilIdle();
  EXPECT_THAT(view.evaluated, ElementsAre("__bridge.removeCallBackWithID(\"s2\")"));
}

TEST_F(AppShellTest, EvaluationErrorsAreLoggedAfterTheCompletion) {
  auto& view = launch();
  // The fake's next evaluation yields no value and this error text, so the controller takes its
  // error path.
  view.nextResult = {std::nullopt, std::string("ReferenceError: x is not defined")};
  LogCapture log;
  bool completed = false;
  // The completion notes whether the log was still empty when it ran; that is how the test proves
  // the error is logged after the completion, not before.
  delegate->webViewController()->evaluateScript("x()", [&](std::optional<nlohmann::json> result) {
    completed = !result.has_value() && log.texts().empty();
  });
  MainQueue::runUntilIdle();
  EXPECT_TRUE(completed);
  EXPECT_THAT(log.texts(), ElementsAre("Error evaluating webscript: ReferenceError: x is not defined"));
  // Log lines carry a source tag, checked here so the error stays filterable under the web view's
  // category.
  EXPECT_STREQ(log.lines()[0].source, "Webview Communication/WebviewManager");
}

TEST_F(AppShellTest, CookieConsentIsStoredInThePage) {
  auto& view = launch();
  const std::vector<std::pair<std::any, std::string>> cases = {
      {1, "YES"}, {int64_t{1}, "YES"}, {0, "NO"}, {std::string("1"), "NO"}, {std::any(), "NO"}};
  for (const auto& [object, answer] : cases) {
    view.evaluated.clear();
    // The consent value travels as the notification's object, which is the std::any under test.
    NotificationCenter::defaultCenter().post(notifications::kCookieConsent, object);
    MainQueue::runUntilIdle();
    EXPECT_THAT(view.evaluated, ElementsAre("window.localStorage.setItem('COOKIECONSENT', '" + answer + "');"));
  }
}

TEST_F(AppShellTest, ScriptPanelsUseTheStringTable) {
  auto& view = launch();
  // The alert's title comes from the string table ("Warning"), and the page's message goes into
  // the informative text.
  view.delegate->runAlertPanel("Saved.");
  ASSERT_EQ(panels->alerts.size(), 1u);
  EXPECT_EQ(panels->alerts[0].messageText, "Warning");
  EXPECT_EQ(panels->alerts[0].informativeText, "Saved.");
  EXPECT_THAT(panels->alerts[0].buttons, ElementsAre("OK"));

  // nextButton is a button index: 1 is Cancel, so confirm() gives false; 0 is OK and gives true.
  panels->nextButton = 1;
  EXPECT_FALSE(view.delegate->runConfirmPanel("Delete?"));
  EXPECT_THAT(panels->alerts[1].buttons, ElementsAre("OK", "Cancel"));
  panels->nextButton = 0;
  EXPECT_TRUE(view.delegate->runConfirmPanel("Delete?"));

  // enteredText is the prompt's answer; resetting it below stands for a cancelled prompt.
  panels->enteredText = "Summer";
  EXPECT_EQ(view.delegate->runPromptPanel("Name of the book?", "Untitled"), "Summer");
  // Index 3 because alerts keeps every panel shown so far: one alert, two confirms, then this
  // prompt.
  EXPECT_THAT(panels->alerts[3].buttons, ElementsAre("OK", "Cancel"));
  EXPECT_EQ(panels->alerts[3].informativeText, "Name of the book?");
  // textDefaults records the default text handed to the input field, here the page's "Untitled".
  EXPECT_THAT(panels->textDefaults, ElementsAre("Untitled"));
  panels->enteredText.reset();
  EXPECT_EQ(view.delegate->runPromptPanel("Name of the book?", ""), std::nullopt) << "cancelled: prompt() gives null";

  // While any of them is open, the page waits for the user.
  std::vector<bool> open;
  // The user callback runs while the panel is up, so it samples the controller's dialog flag from
  // inside each dialog.
  panels->user = [&](const platform::AlertSpec&) {
    open.push_back(delegate->webViewController()->isShowingScriptDialog());
    return 0;
  };
  view.delegate->runAlertPanel("a");
  view.delegate->runConfirmPanel("b");
  EXPECT_THAT(open, ElementsAre(true, true));
  EXPECT_FALSE(delegate->webViewController()->isShowingScriptDialog());

  // The fake returns these files, and the delegate must pass them to the page unchanged.
  panels->chosenFiles = std::vector<std::string>{"/pictures/a.heic"};
  platform::OpenPanelOptions options;
  options.allowsMultipleSelection = true;
  EXPECT_EQ(view.delegate->runOpenPanel(options), panels->chosenFiles);
  // The options set only multiple selection, so these four image types come from the delegate's
  // own filter.
  EXPECT_THAT(panels->openPanels[0].fileTypes, ElementsAre("png", "jpg", "jpeg", "heic"));
  EXPECT_TRUE(panels->openPanels[0].allowsMultipleSelection);
}

TEST_F(AppShellTest, QuitAndCloseAreQuestionsForThePage) {
  launch();
  auto& closer = CloseManager::shared();
  // No handler: the page cannot be asked, so the user is; Cancel keeps the app.
  panels->nextButton = 1;
  EXPECT_FALSE(delegate->applicationShouldTerminate());
  EXPECT_FALSE(delegate->windowShouldClose());
  ASSERT_EQ(panels->alerts.size(), 2u);
  EXPECT_EQ(panels->alerts[0].messageText, "Quit Atelier?");
  EXPECT_THAT(panels->alerts[0].buttons, ElementsAre("Quit", "Cancel"));
  EXPECT_EQ(application->terminations, 0);

  std::vector<int> asked;
  // Registered as 7 then 3 but called 3 then 7: handlers run in ascending key order, each once per
  // question.
  closer.closeHandlers[7] = [&] { asked.push_back(7); };
  closer.closeHandlers[3] = [&] { asked.push_back(3); };
  EXPECT_FALSE(delegate->applicationShouldTerminate());
  EXPECT_FALSE(delegate->windowShouldClose());
  EXPECT_THAT(asked, ElementsAre(3, 7, 3, 7));
  EXPECT_EQ(application->terminations, 0);

  EXPECT_EQ(panels->alerts.size(), 2u) << "a page with handlers is asked, not the user";

  // Once the page has agreed, reallyClose lets termination through; the window's close button
  // still only asks.
  closer.reallyClose = true;
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  EXPECT_FALSE(delegate->windowShouldClose()) << "the close button never closes directly";

  closer.closeHandlers.clear();
  closer.reallyClose = false;
  // With no handlers left and Quit chosen, closing the window marks the close as real and
  // terminates the application exactly once.
  panels->nextButton = 0;
  delegate->windowShouldClose();
  EXPECT_TRUE(closer.reallyClose);
  EXPECT_EQ(application->terminations, 1) << "Quit was chosen";

  // Entering full screen disables the minimize button, and leaving it enables the button again.
  window->delegate->windowWillEnterFullScreen();
  EXPECT_FALSE(window->minimizeEnabled);
  window->delegate->windowWillExitFullScreen();
  EXPECT_TRUE(window->minimizeEnabled);
}

TEST_F(AppShellTest, TheWatchdogLeavesThePageAloneWhileItAsksAndLetsTheUserQuitAHungPage) {
  // The watchdog's quit reaches the fake application through PlatformServices; it is reset at the
  // end because it is process-wide.
  PlatformServices::set(application, nullptr);
  auto& view = launch();
  auto& closer = CloseManager::shared();
  // Periods of 0.05 s let many watchdog rounds pass during the 0.5 s the simulated user takes to
  // answer.
  closer.answerSeconds = 0.05;
  delegate->livenessSeconds = 0.05;
  const std::string pageQuestion = "Quit Atelier?";
  const std::string notResponding = "The editor is not responding. Quit anyway?";
  // How the page's close handler behaves, as the page's scripts would.
  auto confirmThenAnswer = [&](int button) {
    return [&, button] {
      // The user takes a long while (many watchdog periods) over the page's
      // question; meanwhile the page's scripts wait for the answer.
      panels->user = [&, button](const platform::AlertSpec& alert) {
        // Any other alert, such as the watchdog's question, gets button 1; every alert is also
        // recorded, so an unwanted question shows up in the comparison.
        if (alert.informativeText != pageQuestion) return 1;
        // A predicate that is never true just pumps the queue for the whole 0.5 s, letting
        // watchdog timers fire while the dialog is open.
        MainQueue::runUntil([] { return false; }, 0.5);
        return button;
      };
      // hangs stops the fake view from answering, as a page blocked inside confirm() would.
      view.hangs = true;
      bool agreed = view.delegate->runConfirmPanel(pageQuestion);
      view.resume();
      if (agreed) view.post({{"name", "general.closeApplication"}});
    };
  };
  // One scenario: the page's close handler, the informative texts of all alerts expected in order,
  // and how many terminations should follow.
  struct Row {
    const char* name;
    std::function<void()> closeHandler;
    std::vector<std::string> questions;
    int terminations;
  };
  const std::vector<Row> rows = {
      {"the handler declines silently", [] {}, {}, 0},
      {"confirm() answered OK after a long while", confirmThenAnswer(0), {pageQuestion}, 1},
      {"confirm() answered Cancel after a long while", confirmThenAnswer(1), {pageQuestion}, 0},
      {"the page hangs", [&] { view.hangs = true; }, {notResponding}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    panels->alerts.clear();
    panels->user = [](const platform::AlertSpec&) { return 0; };
    application->terminations = 0;
    closer.reallyClose = false;
    // The handler is posted, not run inline, so applicationShouldTerminate returns before the page
    // reacts, as with an asynchronous page.
    closer.closeHandlers = {{1, [&row] { MainQueue::post(row.closeHandler); }}};

    // The first request is always declined; any quit comes later, from the page's message or from
    // the watchdog.
    EXPECT_FALSE(delegate->applicationShouldTerminate());
    if (row.terminations > 0) {
      EXPECT_TRUE(MainQueue::runUntil([&] { return application->terminations > 0; }, 10));
    }
    MainQueue::runUntil([] { return false; }, 0.3);  // later watchdog rounds, had there been any
    std::vector<std::string> questions;
    for (const auto& alert : panels->alerts) questions.push_back(alert.informativeText);
    EXPECT_EQ(questions, row.questions);
    EXPECT_EQ(application->terminations, row.terminations);
    // reallyClose must end true exactly when the application terminated.
    EXPECT_EQ(closer.reallyClose, row.terminations > 0);
    // Resuming here keeps a hang from one row out of the next.
    view.resume();
  }
  // Puts back the process-wide period and services so later tests see the values they started
  // with.
  closer.answerSeconds = 10;
  PlatformServices::set(nullptr, nullptr);
}

TEST_F(AppShellTest, AnEndedWebProcessReloadsTheStartPageAndAsksWhenItEndsAgainSoon) {
  PlatformServices::set(application, nullptr);
  auto& view = launch();
  LogCapture log;
  // The start URL is kept, and the view's URL cleared, so the reload has to set it again to the
  // same page.
  const auto start = view.loadedURL;
  int loads = view.loads;
  view.loadedURL.clear();

  // The first end reloads silently and logs the reason by name.
  view.delegate->webProcessDidTerminate(platform::WebProcessTermination::crashed);
  EXPECT_EQ(view.loads, ++loads);
  EXPECT_EQ(view.loadedURL, start);
  EXPECT_TRUE(panels->alerts.empty()) << "the first end reloads without asking";
  EXPECT_THAT(log.texts(), ElementsAre("Web content process terminated: crashed"));

  panels->nextButton = 0;
  // A second end soon after the first asks the user; button 0 is Reload.
  view.delegate->webProcessDidTerminate(platform::WebProcessTermination::exceededMemoryLimit);
  ASSERT_EQ(panels->alerts.size(), 1u) << "ended again soon: the user decides";
  EXPECT_EQ(panels->alerts[0].messageText, "The editor stopped unexpectedly");
  EXPECT_THAT(panels->alerts[0].buttons, ElementsAre("Reload", "Quit"));
  EXPECT_EQ(view.loads, ++loads) << "Reload";
  EXPECT_EQ(application->terminations, 0);

  // Button 1 is Quit: no reload, one termination, and the close marked real.
  panels->nextButton = 1;
  view.delegate->webProcessDidTerminate(platform::WebProcessTermination::crashed);
  EXPECT_EQ(panels->alerts.size(), 2u);
  EXPECT_EQ(view.loads, loads);
  EXPECT_EQ(application->terminations, 1) << "Quit";
  EXPECT_TRUE(CloseManager::shared().reallyClose);

  // With a zero restart window every end counts as long after the last, so it reloads silently
  // again, even right after the Quit.
  delegate->webViewController()->webProcessRestartSeconds = 0;  // every end is long after the last
  view.delegate->webProcessDidTerminate(platform::WebProcessTermination::crashed);
  EXPECT_EQ(view.loads, ++loads);
  EXPECT_EQ(panels->alerts.size(), 2u);
  PlatformServices::set(nullptr, nullptr);
}

// The silent reload after a first end is told, without stopping the user,
// with the way to the log folder; the question after a second end is not doubled.
TEST_F(AppShellTest, ASilentReloadIsFollowedByANoticeWithTheLogFolder) {
  PlatformServices::set(application, nullptr);
  auto& view = launch();
  // Load count taken before the end, so exactly one reload is expected.
  const int loads = view.loads;
  view.delegate->webProcessDidTerminate(platform::WebProcessTermination::crashed);
  EXPECT_EQ(view.loads, loads + 1);
  EXPECT_TRUE(panels->alerts.empty());
  ASSERT_EQ(panels->notices.size(), 1u);
  EXPECT_EQ(panels->notices[0].messageText, "The editor stopped unexpectedly and was restarted");
  EXPECT_EQ(panels->notices[0].actionTitle, "Open Log Folder");
  // Running the notice's action opens the log directory through the application.
  panels->notices[0].action();
  EXPECT_THAT(application->openedFolders, ElementsAre(AppPaths::logDirectory()));

  view.delegate->webProcessDidTerminate(platform::WebProcessTermination::crashed);
  EXPECT_EQ(panels->alerts.size(), 1u) << "ended again soon: asked";
  EXPECT_EQ(panels->notices.size(), 1u) << "and not told twice";
  PlatformServices::set(nullptr, nullptr);
}

TEST_F(AppShellTest, StartEvaluatesNothingBeforeThePageExistsAndInjectsTheNetworkState) {
  auto& view = launch();
  // The page's __bridge exists only once the start page is loading.
  EXPECT_THAT(view.evaluated, ::testing::IsEmpty());
  auto& reachability = ReachabilityCompat::shared();
  // The expected type is computed from the same reachability state the delegate reads, so the test
  // holds on any machine's network.
  auto type = ReachabilityCompat::connectionType(reachability.status(), reachability.hasMonitor());
  EXPECT_THAT(view.configuration.userScripts[1], HasSubstr("__bridge[\"connectionType\"] = \"" + type + "\""));
}

TEST_F(AppShellTest, MissingSettingsFileWarnsAndQuitsOnDismissal) {
  launch();
  // The file is removed after launch, so only this explicit check can find it missing.
  std::filesystem::remove(UserDefaults::standardFile());
  delegate->checkPreferencesFile();
  ASSERT_EQ(panels->sheets.size(), 1u);
  EXPECT_EQ(panels->sheets[0].messageText, "Warning");
  EXPECT_THAT(panels->sheets[0].informativeText, HasSubstr(UserDefaults::standardFile().string() + " is missing"));
  EXPECT_THAT(panels->sheets[0].buttons, ElementsAre("Quit"));
  EXPECT_EQ(application->terminations, 0);
  // Termination waits for the sheet's completion; 0 is the only button, Quit.
  panels->sheetCompletion(0);
  EXPECT_TRUE(CloseManager::shared().reallyClose);
  EXPECT_EQ(application->terminations, 1);
}

// Settings that cannot be written: the user learns which folder and why, not to reinstall.
TEST_F(AppShellTest, UnwritableSettingsFolderIsNamedWithTheReason) {
  delegate.reset();
  // A regular file where the folder should be makes creating the settings folder fail.
  auto blocked = freshDirectory("settings-blocked") / "not-a-folder";
  std::ofstream(blocked) << "a file where the settings folder should be";
  delegate = std::make_unique<AppDelegate>(DesktopServices{window, panels, application, context},
                                           makeApplicationSettings(blocked / "settings.json"));
  launch();
  ASSERT_EQ(panels->sheets.size(), 1u);
  // The text names the blocked folder and then, after the colon, the system's reason.
  EXPECT_THAT(panels->sheets[0].informativeText, HasSubstr("the folder " + blocked.string() + " cannot be written: "));
  EXPECT_THAT(panels->sheets[0].informativeText, Not(HasSubstr("reinstall")));
}

// A damaged settings file: told once, with the folder of the kept copy to open;
// the server's port, and so the page's origin, stays.
TEST_F(AppShellTest, DamagedSettingsAreToldOnceAndKeepThePort) {
  delegate.reset();
  auto file = freshDirectory("settings-damaged") / "settings.json";
  // Rebuilds the delegate on the same settings file and returns the port the proxy took at that
  // start.
  auto restart = [&] {
    delegate.reset();
    // Notices are cleared per start so each start's notices are counted on their own.
    panels->notices.clear();
    delegate = std::make_unique<AppDelegate>(DesktopServices{window, panels, application, context},
                                             makeApplicationSettings(file));
    launch();
    return ProxyAddress::port();
  };
  auto port = restart();
  // 64 NUL bytes replace the file's content, so it cannot be parsed.
  std::ofstream(file, std::ios::trunc) << std::string(64, '\0');
  EXPECT_EQ(restart(), port);
  EXPECT_THAT(panels->sheets, ::testing::IsEmpty());
  ASSERT_EQ(panels->notices.size(), 1u);
  EXPECT_EQ(panels->notices[0].messageText, "Settings were reset");
  // The damaged file is kept beside the original under a ".damaged-" suffix, and the notice names
  // it.
  EXPECT_THAT(panels->notices[0].informativeText, HasSubstr(file.string() + ".damaged-"));
  panels->notices[0].action();
  EXPECT_THAT(application->openedFolders, ElementsAre(file.parent_path()));

  // The third start reads the rewritten file, so there is nothing to tell.
  EXPECT_EQ(restart(), port);
  EXPECT_THAT(panels->notices, ::testing::IsEmpty()) << "told once";
}

TEST_F(AppShellTest, ReachabilityChangesReachThePage) {
  auto& view = launch();
  view.evaluated.clear();
  std::vector<std::string> order;
  // The observer records how many evaluations the page had when the change was announced, showing
  // that the page is updated first.
  auto token = NotificationCenter::defaultCenter().addObserver(notifications::kConnectionTypeDidChange,
                                                               [&](const Notification&) {
                                                                 order.push_back("announced after " +
                                                                                 std::to_string(view.evaluated.size()));
                                                               });
  // WWAN becomes two evaluations: reachable true and connection type CELL.
  ReachabilityCompat::shared().update(ReachabilityStatus::reachableViaWWAN);
  MainQueue::runUntilIdle();
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_THAT(view.evaluated, ElementsAre("__bridge[\"isNetworkReachable\"] = true",
                                          "__bridge[\"connectionType\"] = \"CELL\""));
  EXPECT_THAT(order, ElementsAre("announced after 2"));
  // Back to unknown so later tests start from a neutral network state.
  ReachabilityCompat::shared().update(ReachabilityStatus::unknown);
  MainQueue::runUntilIdle();
}

// Saves killed in an earlier run left temporary files beside their targets;
// the start removes them in the folders the application writes into, and
// leaves the ones of writes going on now.
TEST_F(AppShellTest, LaunchRemovesWhatKilledWritesLeft) {
  // Creates a half-written leftover in a folder; old ones are backdated an hour, so age alone
  // separates a killed write from a running one.
  auto stale = [](const std::filesystem::path& folder, const std::string& name, bool old) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << "half";
    if (old) {
      std::filesystem::last_write_time(folder / name,
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    return folder / name;
  };
  auto settings = UserDefaults::standardFile().parent_path();
  // A nested folder under file storage, showing that the clean-up reaches below the storage root.
  auto storage = AppPaths::dataDirectory() / "File Storage" / "unprotectedFileStorage" / "deep";
  auto killedSettings = stale(settings, ".atelier-write-Kill00000001", true);
  auto killedStorage = stale(storage, ".atelier-write-Kill00000002", true);
  auto running = stale(storage, ".atelier-write-Busy00000003", false);
  launch();
  EXPECT_FALSE(std::filesystem::exists(killedSettings));
  EXPECT_FALSE(std::filesystem::exists(killedStorage));
  EXPECT_TRUE(std::filesystem::exists(running));
}

TEST_F(AppShellTest, DataRemovalIsLogged) {
  launch();
  // Info level is needed because both removal messages are logged at info.
  Log::setLevel(kLogError | kLogWarning | kLogInfo);
  LogCapture log;
  // A handler built straight on the context, apart from the delegate, so only its own two calls
  // are logged.
  WebCommPlatformHandler handler(context);
  handler.cleanWebviewCache();
  handler.removeAllWebsiteData();
  MainQueue::runUntilIdle();
  EXPECT_THAT(log.texts(), ElementsAre("Webview cache cleaned", "Webview cleaned"));
  // At least one, because the launch has already cleaned the cache once.
  EXPECT_GE(context->cacheRemovals, 1);
  EXPECT_EQ(context->fullRemovals, 1);
}

}  // namespace
}  // namespace atelier::test

namespace atelier::test {
namespace {

TEST_F(AppShellTest, TheShippedMenuJoinsTheResponderChainAndBuildsWhenThePageIsReady) {
  auto& view = launch();
  ASSERT_NE(delegate->menuController(), nullptr);
  // The menu controller sits right after the window in the responder chain, so menu actions reach
  // it.
  EXPECT_EQ(window->nextResponder(), delegate->menuController());
  EXPECT_TRUE(application->mainMenus.empty());
  // The page's ready message is what builds the menu.
  view.post({{"name", "general.webViewDidInit"}});
  MainQueue::runUntilIdle();
  ASSERT_EQ(application->mainMenus.size(), 1u) << "the bundled menu.json decodes";
  std::vector<std::string> hidden;
  // Walks submenus depth first and collects the identifier of every item backed by a CoreMenuItem;
  // items without an identifier add an empty string.
  std::function<void(const platform::Menu&)> walk = [&](const platform::Menu& menu) {
    for (const auto& item : menu.items()) {
      if (item->submenu()) walk(*item->submenu());
      if (auto entry = std::dynamic_pointer_cast<CoreMenuItem>(item->representedObject)) {
        hidden.push_back(entry->descriptor().identifier.value_or(""));
      }
    }
  };
  walk(*application->mainMenus[0]);
  EXPECT_THAT(hidden, Contains("exportProject"));
  // Help ends with the way to the log files.
  const auto& help = application->mainMenus[0]->items().back()->submenu();
  ASSERT_TRUE(help);
  EXPECT_EQ(help->items().back()->action(), platform::MenuAction::showLogs);
  EXPECT_EQ(help->items().back()->title(), "Show Logs");
  EXPECT_THAT(hidden, ::testing::Not(Contains("debugTools"))) << "hidden by sync/hiddenMenu.json";
}

// A project file handed to the running application (a second start, the file
// manager) reaches the page as the notification naming it; one handed over
// while the page is still starting waits until the page said it is ready.
TEST_F(AppShellTest, AHandedOverProjectFileReachesThePageByNotification) {
  auto& view = launch();
  const auto early = freshDirectory("handed-over") / "Early.prj";
  const auto late = early.parent_path() / "Late.prj";
  // Handed over before the page has registered or is ready, so it must wait.
  delegate->openFile(early);
  // The page registers for the open-file notification with callback ID "opened".
  view.post({{"name", "notifications.registerCallback"}, {"parameters", "\"TzOpenProjectFile\""}, {"success", "opened"}});
  MainQueue::runUntilIdle();
  view.evaluated.clear();
  view.post({{"name", "general.webViewDidInit"}});
  MainQueue::runUntilIdle();
  // The expected call text uses writeJSON over an nlohmann object, whose keys are kept sorted, so
  // "file" precedes "name".
  auto answered = [&](const fs::path& file) {
    return "__bridge.callBackWithID(\"opened\", " +
           *writeJSON(nlohmann::json{{"file", file.string()}, {"name", "TzOpenProjectFile"}}) + ")";
  };
  // Contains, because readiness triggers other evaluations beside the queued file.
  EXPECT_THAT(view.evaluated, Contains(answered(early)));
  view.evaluated.clear();
  // Once the page is ready, a file handed over is delivered alone and at once.
  delegate->openFile(late);
  MainQueue::runUntilIdle();
  EXPECT_THAT(view.evaluated, ElementsAre(answered(late)));
}

// Where the user left the window is where it opens next time; what cannot be
// a window is not restored.
TEST_F(AppShellTest, WindowGeometrySurvivesARestart) {
  launch();
  EXPECT_EQ(window->restored, std::nullopt) << "the first start: the desktop places the window";
  const platform::WindowGeometry moved{.x = 40, .y = 60, .width = 1100, .height = 700, .maximized = false};
  // Only the last reported geometry counts, the maximized flag included.
  window->delegate->windowDidChangeGeometry({.x = 10, .y = 10, .width = 900, .height = 600, .maximized = false});
  window->delegate->windowDidChangeGeometry(moved);
  const platform::WindowGeometry maximized{.x = 40, .y = 60, .width = 1100, .height = 700, .maximized = true};
  window->delegate->windowDidChangeGeometry(maximized);
  // Quitting before the moment to write has come: kept all the same.
  delegate.reset();
  window = std::make_shared<FakeWindow>();
  delegate = std::make_unique<AppDelegate>(DesktopServices{window, panels, application, context},
                                           std::make_shared<UserDefaults>(UserDefaults::standardFile()));
  launch();
  // The new window is given the last geometry, maximized state included.
  EXPECT_EQ(window->restored, maximized);

  struct Case {
    nlohmann::json stored;
    std::optional<platform::WindowGeometry> restored;
  };
  // A lone x without y is dropped and only the size kept; too small, huge or non-numeric sizes
  // restore nothing.
  const Case cases[] = {
      {{{"width", 800}, {"height", 600}}, platform::WindowGeometry{.width = 800, .height = 600}},
      {{{"width", 800}, {"height", 600}, {"x", 5}}, platform::WindowGeometry{.width = 800, .height = 600}},
      {{{"width", 20}, {"height", 600}}, std::nullopt},
      {{{"width", 800}, {"height", 1e12}}, std::nullopt},
      {{{"width", "800"}, {"height", 600}}, std::nullopt},
  };
  // A separate settings file, so these cases leave the standard one alone.
  UserDefaults settings(freshDirectory("geometry") / "settings.json");
  for (const auto& c : cases) {
    settings.setObject("TzWindowGeometry", c.stored);
    EXPECT_EQ(readWindowGeometry(settings), c.restored) << c.stored.dump();
  }
}

TEST_F(AppShellTest, ABundledModalStartPageOpensInFrontOfTheEditor) {
  PlatformServices::set(application, nullptr);
  // The main window is set so the modal page can open in front of it.
  application->mainWindow = window;
  launch();
  delegate->checkModalStartPage();
  EXPECT_TRUE(application->modalWindows.empty()) << "no page in the bundle: nothing";

  auto resources = freshDirectory("modal-start");
  // The whole resource tree is copied, so everything else is still found beside the added modal
  // page.
  std::filesystem::copy(Resources::directory(), resources, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(resources / "sync/modalWebView");
  std::ofstream(resources / "sync/modalWebView/index.html") << "<p>Welcome</p>";
  Resources::setDirectory(resources);
  delegate->checkModalStartPage();
  // Put back right after the check; the loaded URL below still points into the copy, so the path
  // was taken during the check.
  Resources::setDirectory(ATELIER_TEST_RESOURCES_DIR);
  MainQueue::runUntilIdle();
  ASSERT_EQ(application->modalWindows.size(), 1u);
  EXPECT_EQ(application->modalWindows[0]->width, 1380);
  EXPECT_EQ(application->modalWindows[0]->height, 800);
  // The main window's simulating flag is set while the modal window is open and cleared when it
  // closes.
  EXPECT_TRUE(window->simulating);
  EXPECT_EQ(context->views.back()->loadedURL, "file://" + (resources / "sync/modalWebView/index.html").string());
  application->modalWindows[0]->close();
  EXPECT_FALSE(window->simulating);
  PlatformServices::set(nullptr, nullptr);
}

// The photo managers' albums outside testing mode: a sheet asks once the
// window shows and the first load found photos, until the user answered or
// asked to be asked again.
TEST_F(AppShellTest, ThePhotoLibraryQuestionSitsOnTheShownWindowUntilAnswered) {
  // A catalogue with one photo, so the first load finds photos.
  auto database = writeShotwellCatalogue(freshDirectory("photo-library"), {{1700000000}});
  ::setenv("ATELIER_PHOTO_LIBRARIES", ("shotwell:" + database.string()).c_str(), 1);
  struct Case {
    const char* label;
    std::optional<int64_t> stored;
    bool askAgain;  // --ask-photo-libraries
    std::optional<int> button;  // the user's answer when asked
    std::optional<int64_t> storedAfter;
  };
  // The stored value 3 means allowed and 2 denied, as the labels show.
  const std::vector<Case> cases{
      {"never asked, allowed", std::nullopt, false, 0, 3},
      {"allowed before", 3, false, std::nullopt, 3},
      {"denied before", 2, false, std::nullopt, 2},
      {"denied, asked again, denied", 2, true, 1, 2},
      {"denied, asked again, allowed", 2, true, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    delegate.reset();
    MainQueue::runUntilIdle();
    window = std::make_shared<FakeWindow>();
    panels = std::make_shared<FakePanels>();
    // The sheet may only appear on a shown window, which here means one whose content the launch
    // has set.
    panels->windowShown = [shown = window.get()] { return shown->content != nullptr; };
    auto defaults = std::make_shared<UserDefaults>(UserDefaults::standardFile());
    if (c.stored) {
      defaults->setInteger(kPhotoLibraryAuthorizationKey, *c.stored);
    } else {
      defaults->removeObject(kPhotoLibraryAuthorizationKey);
    }
    delegate = std::make_unique<AppDelegate>(DesktopServices{window, panels, application, context}, defaults);
    char name[] = "atelier";
    char option[] = "--ask-photo-libraries";
    char* argv[] = {name, option};
    // argc 2 passes the ask-again option, argc 1 leaves it out.
    delegate->applicationDidFinishLaunching(c.askAgain ? 2 : 1, argv);
    auto source = std::dynamic_pointer_cast<MediaLibraryImageSource>(
        delegate->pictureLibrary()->platformLibrary()->source("TzMediaLibrarySourcePrefix+org.gnome.Shotwell+/"));
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->catalogue("org.gnome.Shotwell")) << "the first load found the photo";
    MainQueue::runUntilIdle();
    // No answer expected means no sheet: an earlier answer stands unless the user asked to be
    // asked again.
    if (!c.button) {
      EXPECT_TRUE(panels->sheets.empty());
    } else {
      ASSERT_EQ(panels->sheets.size(), 1u);
      EXPECT_EQ(panels->sheets[0].messageText, "Show your Shotwell and digiKam albums? Atelier only reads them.");
      EXPECT_THAT(panels->sheets[0].buttons, ElementsAre("Allow", "Don't Allow"));
      // Button 0 (Allow) stores 3, button 1 (Don't Allow) stores 2.
      panels->sheetCompletion(*c.button);
    }
    EXPECT_EQ(defaults->integerForKey(kPhotoLibraryAuthorizationKey), c.storedAfter);
  }
  ::unsetenv("ATELIER_PHOTO_LIBRARIES");
}

}  // namespace
}  // namespace atelier::test
