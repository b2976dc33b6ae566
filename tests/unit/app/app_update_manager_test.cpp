/*
 * Tests for the update feed parser, the version comparison and the update manager that fetches the
 * feed and offers newer versions. Parser and comparison cases run as tables with no network. The
 * fixture starts a local HTTP server serving the feed and points the resources directory at a
 * fresh Info.json naming that server. Each manager test calls setup, triggers a check with a
 * posted notification or a page message, and pumps MainQueue until the recording dialogs see an
 * offer or a message.
 */
#include "app/app_update_manager.h"
#include "app/general_web_object.h"
#include "bridge/message_handler.h"
#include "core/main_queue.h"
#include "core/notification_names.h"
#include "core/resources.h"
#include "http/http_server.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"
#include "updates/appcast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Wraps item markup in an RSS 2.0 channel that declares the update namespace; an empty argument
// gives a channel with no items.
std::string feedOf(const std::string& items) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Atelier</title>)" +
         items + "</channel></rss>";
}

std::string itemOf(const std::string& version, const std::string& shortVersion, const std::string& url = "https://example.com/atelier.tar.gz") {
  return "<item><title>Version " + shortVersion + "</title><description><![CDATA[<ul><li>Faster</li></ul>]]></description>" +
         "<enclosure url=\"" + url + "\" sparkle:version=\"" + version + "\" sparkle:shortVersionString=\"" +
         shortVersion + "\" length=\"1\" type=\"application/octet-stream\"/></item>";
}

// A missing versions value means parseAppcast must refuse the whole feed, while an empty vector
// means it parses but keeps no item, as when an item lacks a version or a web link.
TEST(Appcast, ParsesItemsWithAVersionAndALink) {
  struct Case {
    const char* note;
    std::string xml;
    std::optional<std::vector<std::string>> versions;  // nothing: the feed is refused
  };
  const std::vector<Case> cases = {
      {"two items", feedOf(itemOf("3", "1.1") + itemOf("4", "1.2")), std::vector<std::string>{"3", "4"}},
      {"versions as elements and the item's link",
       feedOf("<item><title>x</title><link>https://example.com/d</link><sparkle:version>7</sparkle:version></item>"),
       std::vector<std::string>{"7"}},
      {"no version", feedOf("<item><enclosure url=\"https://example.com/d\"/></item>"), std::vector<std::string>{}},
      {"no link", feedOf("<item><sparkle:version>7</sparkle:version></item>"), std::vector<std::string>{}},
      {"a link that is not a web address", feedOf(itemOf("3", "1.1", "file:///etc/passwd")), std::vector<std::string>{}},
      {"an empty channel", feedOf(""), std::vector<std::string>{}},
      {"not XML", "version 2 is out", std::nullopt},
      {"not RSS", "<feed><entry/></feed>", std::nullopt},
      {"an entity bomb", "<!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss><channel/></rss>", std::nullopt},
      {"cut short", feedOf(itemOf("3", "1.1")).substr(0, 200), std::nullopt},
  };
  for (const auto& c : cases) {
    auto items = parseAppcast(c.xml);
    // Asserts, so the version list is compared only when both sides agree on refusal.
    ASSERT_EQ(items.has_value(), c.versions.has_value()) << c.note;
    if (!items) continue;
    std::vector<std::string> versions;
    for (const auto& item : *items) versions.push_back(item.version);
    EXPECT_EQ(versions, *c.versions) << c.note;
  }
  // One item is parsed again so its other fields can be checked, which the table does not cover.
  auto items = parseAppcast(feedOf(itemOf("3", "1.1")));
  ASSERT_TRUE(items && items->size() == 1);
  EXPECT_EQ((*items)[0].shortVersion, "1.1");
  EXPECT_EQ((*items)[0].downloadURL, "https://example.com/atelier.tar.gz");
  EXPECT_EQ(plainTextOfHTML((*items)[0].releaseNotes), "• Faster");
}

// compareVersions is expected to give -1, 0 or 1; "2.0" equals "2" and "" equals "0", so missing
// parts compare as zero, and "1.0b2" sorts below "1.0".
TEST(Appcast, VersionsCompareByParts) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const std::vector<Case> cases = {
      {"1.10", "1.9", 1}, {"2.0", "2", 0}, {"1.0.1", "1.0", 1}, {"1.0b2", "1.0", -1},
      {"1.0b2", "1.0b10", 1}, {"10", "9", 1}, {"", "0", 0}, {"1.2", "1.2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Each pair is also checked swapped, so the sign of the result must flip with the argument
    // order.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  std::vector<AppcastItem> items = {{.version = "3", .shortVersion = "1.1"}, {.version = "5", .shortVersion = "1.3"},
                                    {.version = "4", .shortVersion = "1.2"}};
  // Build 5 wins although it sits between 3 and 4, so feed order does not decide the newest item.
  EXPECT_EQ(newestUpdate(items, "1.0", "2")->version, "5");
  // With current build 5 nothing is newer, so the result is empty.
  EXPECT_FALSE(newestUpdate(items, "1.3", "5"));
  // With no build number the short versions decide, and 1.3 is above 1.2.
  EXPECT_EQ(newestUpdate(items, "1.2", "")->shortVersion, "1.3") << "short versions without a build number";
}

// Stores offers and their answer callbacks instead of showing them, so a test can answer later by
// calling the stored callback; messages are kept as "title: text".
class RecordingDialogs : public platform::UpdateDialogs {
 public:
  void offerUpdate(const platform::UpdateOffer& offer, std::function<void(bool)> answer) override {
    offers.push_back(offer);
    answers.push_back(std::move(answer));
  }
  void showMessage(const std::string& title, const std::string& text) override { messages.push_back(title + ": " + text); }
  std::vector<platform::UpdateOffer> offers;
  std::vector<std::function<void(bool)>> answers;
  std::vector<std::string> messages;
};

// A feed server counting its requests, with resources naming it in Info.json.
class AppUpdateTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, and 0 stays in port if start fails; the old resources
  // directory is saved so the destructor can restore it.
  AppUpdateTest() {
    // Only /appcast.xml matches; each hit is counted and serves the current feed member, so a test
    // can change the feed between checks.
    server.addHandler([](const HttpRequest& request) { return request.path == "/appcast.xml"; },
                      [this](std::shared_ptr<HttpRequest>, HttpServer::Completion completion) {
                        ++requests;
                        completion(HttpResponse::data(feed, "application/rss+xml"));
                      });
    port = server.start(0).value_or(0);
    saved = Resources::directory();
    // The address is percent-escaped here, and FeedAddressFromTheDefaultsOverInfo expects the
    // manager to return it unescaped, equal to feedURL().
    useInfo("http://localhost:" + std::to_string(port) + "/app%63ast.xml");
  }
  ~AppUpdateTest() override {
    server.stop();
    Resources::setDirectory(saved);
  }
  // Writes a fresh Info.json with short version 1.1 and build 3, the same as the first default
  // feed item, so only the build 5 item counts as newer.
  void useInfo(const std::string& feedURL) {
    auto directory = freshDirectory("app-update-resources");
    std::ofstream(directory / "Info.json") << R"({"CFBundleDisplayName":"Atelier","CFBundleShortVersionString":"1.1",)"
                                           << R"("CFBundleVersion":"3","TzAppcastURL":")" << feedURL << "\"}";
    Resources::setDirectory(directory);
  }
  std::string feedURL() const { return "http://localhost:" + std::to_string(port) + "/appcast.xml"; }

  HttpServer server;
  uint16_t port = 0;
  // The server handler increments it while the test polls it, so reads and writes go through an
  // atomic.
  std::atomic<int> requests = 0;
  std::string feed = feedOf(itemOf("3", "1.1") + itemOf("5", "1.3"));
  std::filesystem::path saved;
  std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
  std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
  std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(freshDirectory("app-update") / "d.json");
  // Declared after dialogs, application and defaults, so those are already built when the manager
  // is constructed from them.
  AppUpdateManager manager{std::make_shared<HttpClient>(std::nullopt), dialogs, application, defaults};
};

// A feed address in the defaults wins over Info.json; once it is removed and Info.json has none,
// there is no address and no permission prompt.
TEST_F(AppUpdateTest, FeedAddressFromTheDefaultsOverInfo) {
  EXPECT_EQ(manager.feedURL(), feedURL()) << "percent-escapes of Info.json removed";
  defaults->setString(AppUpdateManager::kFeedURLKey, "https://example.com/other.xml");
  EXPECT_EQ(manager.feedURL(), "https://example.com/other.xml");
  defaults->removeObject(AppUpdateManager::kFeedURLKey);
  useInfo("");
  EXPECT_FALSE(manager.feedURL());
  EXPECT_FALSE(manager.shouldPromptForPermissionToCheck());
}

TEST_F(AppUpdateTest, ThePageStartChecksOnceAndOffersTheNewestVersion) {
  // setup must come before the notification, or nothing reacts to it.
  manager.setup();
  NotificationCenter::defaultCenter().post(notifications::kWebViewDidCompleteInitialization);
  ASSERT_TRUE(MainQueue::runUntil([&] { return !dialogs->offers.empty(); }, 30));
  // Draining the queue after the offer makes a second request show up in the count.
  MainQueue::runUntilIdle();
  EXPECT_EQ(requests, 1);
  const auto& offer = dialogs->offers.front();
  EXPECT_EQ(offer.newVersion, "1.3");
  EXPECT_EQ(offer.currentVersion, "1.1");
  EXPECT_EQ(offer.releaseNotes, "• Faster");
  // The same stored answer is called twice: false opens nothing, then true opens the offered
  // download address.
  dialogs->answers.front()(false);
  EXPECT_THAT(application->openedURLs, IsEmpty()) << "Later";
  dialogs->answers.front()(true);
  EXPECT_THAT(application->openedURLs, ElementsAre("https://example.com/atelier.tar.gz"));
}

TEST_F(AppUpdateTest, AskedChecksReportNothingNewerAndFailures) {
  manager.setup();
  feed = feedOf(itemOf("3", "1.1"));
  NotificationCenter::defaultCenter().post(notifications::kWebViewDidCompleteInitialization);
  ASSERT_TRUE(MainQueue::runUntil([&] { return requests == 1; }, 30));
  // A predicate that never holds simply pumps the queue for 0.2 seconds, giving a wrongly shown
  // message time to arrive.
  MainQueue::runUntil([] { return false; }, 0.2);
  EXPECT_THAT(dialogs->messages, IsEmpty()) << "a check nobody asked for stays quiet";

  // "updateApplication" of the page is the menu's request.
  auto page = std::make_shared<RecordingWebview>();
  // The manager belongs to the fixture, so this shared pointer gets a deleter that does nothing.
  auto owned = std::shared_ptr<const AppUpdateManager>(&manager, [](const AppUpdateManager*) {});
  MessageHandler handler({std::make_shared<GeneralWebObject>(nullptr, owned)});
  handler.setWebview(page);
  handler.userContentController({{"name", "general.updateApplication"}});
  ASSERT_TRUE(MainQueue::runUntil([&] { return !dialogs->messages.empty(); }, 30));
  // Messages appear as their text keys.
  EXPECT_THAT(dialogs->messages, ElementsAre("update.check.title: update.check.upToDate"));
  EXPECT_THAT(application->openedURLs, IsEmpty()) << "no application store";

  // A body that is not a feed makes the asked-for check report failure rather than stay quiet.
  feed = "<html>";
  NotificationCenter::defaultCenter().post(notifications::kMenuUpdateClicked);
  ASSERT_TRUE(MainQueue::runUntil([&] { return dialogs->messages.size() == 2; }, 30));
  EXPECT_EQ(dialogs->messages.back(), "update.check.title: update.check.failed");
  // Three requests: the automatic check, the page's request and the menu's.
  EXPECT_EQ(requests, 3);
}

}  // namespace
}  // namespace atelier::test
