/*
 * Checks an appcast feed for a newer version of the application and offers it in a dialog. setup
 * registers two notification observers that call checkForUpdates: quietly once the page has
 * started, and with messages when the user picks the menu item. checkForUpdates works out the feed
 * address and sends one request at a time. handleFeed parses the reply, picks the newest item
 * above the running version, and builds the offer, turning its release notes into text with
 * plainTextOfHTML. A weak pointer to lifetime_ lets a late reply find the manager gone and do
 * nothing.
 */
#include "app/app_update_manager.h"

#include "core/app_info.h"
#include "core/logging.h"
#include "core/notification_names.h"
#include "core/resources.h"
#include "core/text_helpers.h"
#include "http/url.h"

#include <cctype>

namespace atelier {
namespace {

constexpr const char* kSource = "General/AppUpdateManager";

// Casting through unsigned char keeps std::tolower defined for bytes above 127.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The text is built in two passes. The first drops tags and replaces entities; the second tidies
// line breaks. For example, "<p>A &amp; B</p><ul><li>x</li></ul>" becomes "A & B\n• x\n" and is
// then trimmed.
std::string plainTextOfHTML(std::string_view html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      auto end = html.find('>', i);
      // If a '<' has no closing '>', the text ends there and everything after it is dropped.
      if (end == std::string_view::npos) break;
      // The tag is lowercased, so "<BR>", "<br/>" and "<br>" all give a new line.
      auto tag = lowered(html.substr(i + 1, end - i - 1));
      if (tag.starts_with("br") || tag.starts_with("/p") || tag.starts_with("/li") || tag.starts_with("/h") ||
          tag.starts_with("/div")) {
        out += '\n';
      } else if (tag.starts_with("li")) {
        out += "• ";
      }
      i = end + 1;
    } else if (html[i] == '&') {
      static const std::pair<std::string_view, std::string_view> entities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
          {"&nbsp;", " "}};
      bool replaced = false;
      for (auto [entity, text] : entities) {
        if (html.substr(i).starts_with(entity)) {
          out += text;
          i += entity.size();
          replaced = true;
          break;
        }
      }
      // An entity that is not in the table, such as "&copy;", is kept literally: the '&' is copied
      // and the rest follows as plain characters.
      if (!replaced) out += html[i++];
    } else {
      out += html[i++];
    }
  }
  // Source line breaks and runs of blank lines do not matter in HTML.
  std::string text;
  // Two newlines in a row are kept at most, so there is at most one blank line. Newlines before
  // the first text are dropped but still counted. For example, "\n\nA\n\n\n\nB" becomes "A\n\nB".
  int newlines = 0;
  for (char c : out) {
    if (c == '\n') {
      if (++newlines <= 2 && !text.empty()) text += c;
    } else if (c != '\r') {
      newlines = 0;
      text += c;
    }
  }
  return std::string(trimmedWhitespace(text));
}

// The constructor only stores its arguments; nothing is observed until setup runs.
AppUpdateManager::AppUpdateManager(std::shared_ptr<HttpClient> client, std::shared_ptr<platform::UpdateDialogs> dialogs,
                                   std::shared_ptr<platform::Application> application,
                                   std::shared_ptr<UserDefaults> defaults)
    : client_(std::move(client)),
      dialogs_(std::move(dialogs)),
      application_(std::move(application)),
      defaults_(std::move(defaults)) {}

AppUpdateManager::~AppUpdateManager() {
  // The observers capture this, so they must be removed before the object dies, or a later
  // notification would call into freed memory.
  for (auto token : observers_) NotificationCenter::defaultCenter().removeObserver(token);
}

void AppUpdateManager::setup() {
  logInfo(kSource, "setup()", "Application updates through the appcast feed");
  // A repeated call only logs; without this guard every observer would be registered again.
  if (!observers_.empty()) return;
  auto& center = NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(notifications::kWebViewDidCompleteInitialization,
                                          [this](const Notification&) { checkForUpdates(false); }));
  observers_.push_back(center.addObserver(notifications::kMenuUpdateClicked,
                                          [this](const Notification&) { checkForUpdates(true); }));
}

// A stored default wins only when it is non-empty; an empty string falls through to Info.json. A
// decode failure or an empty decoded value means there is no feed.
std::optional<std::string> AppUpdateManager::feedURL() const {
  if (auto stored = defaults_->stringForKey(kFeedURLKey); stored && !stored->empty()) return stored;
  auto written = Resources::infoString(kFeedURLKey);
  if (!written) return std::nullopt;
  auto decoded = percentDecode(*written);
  if (!decoded || decoded->empty()) return std::nullopt;
  return decoded;
}

void AppUpdateManager::checkForUpdates(bool userInitiated) {
  auto url = feedURL();
  if (!url) {
    logInfo(kSource, "checkForUpdates()", "No update feed is set");
    return tellUser(userInitiated, "update.check.noFeed");
  }
  // The missing-feed case is checked first, so it is reported even while a check runs. A second
  // request during a check is dropped without a message, even a user-initiated one.
  if (checking_) return;
  checking_ = true;
  logInfo(kSource, "checkForUpdates()", "Checking for updates: " + logText(*url));
  HttpClientRequest request{.url = *url};
  request.headers.emplace_back("Accept", "application/rss+xml, application/xml, text/xml");
  // If the manager is destroyed before the reply arrives, lifetime_ has expired and the raw this
  // is never touched. checking_ is cleared first, so a check can start again from handleFeed's
  // dialogs.
  client_->perform(std::move(request), [this, alive = std::weak_ptr(lifetime_), userInitiated](auto outcome) {
    if (alive.expired()) return;
    checking_ = false;
    handleFeed(outcome, userInitiated);
  });
}

void AppUpdateManager::handleFeed(const HttpResult<HttpClientResponse>& outcome, bool userInitiated) {
  // Three failures end up as one error string: the transport error's detail, a non-2xx status such
  // as "status 404", or the appcast parser's message.
  std::expected<std::vector<AppcastItem>, std::string> items = std::unexpected(std::string());
  if (!outcome) {
    items = std::unexpected(outcome.error().detail);
  } else if (outcome->statusCode < 200 || outcome->statusCode > 299) {
    items = std::unexpected("status " + std::to_string(outcome->statusCode));
  } else {
    items = parseAppcast(outcome->body);
  }
  if (!items) {
    logError(kSource, "checkForUpdates()", "Update check failed: " + logText(items.error()));
    return tellUser(userInitiated, "update.check.failed");
  }
  // newestUpdate compares the items against both the running short version and its build number;
  // an empty result means nothing is newer.
  auto newest = newestUpdate(*items, AppInfo::shortVersion(), AppInfo::buildNumber());
  if (!newest) {
    logInfo(kSource, "checkForUpdates()", "No newer version");
    return tellUser(userInitiated, "update.check.upToDate");
  }
  // A feed item without a short version shows its raw version string instead.
  platform::UpdateOffer offer{AppInfo::displayName(), AppInfo::shortVersion(),
                              newest->shortVersion.empty() ? newest->version : newest->shortVersion,
                              plainTextOfHTML(newest->releaseNotes), newest->releaseNotesLink};
  logInfo(kSource, "checkForUpdates()", "Newer version offered: " + logText(offer.newVersion));
  // Without a dialogs object, a newer version is only logged.
  if (!dialogs_) return;
  // The closure captures copies of the application pointer and the download link rather than this,
  // so it stays usable after the manager is gone.
  dialogs_->offerUpdate(offer, [application = application_, link = newest->downloadURL](bool download) {
    if (download && application) application->openURL(link);
  });
}

void AppUpdateManager::tellUser(bool userInitiated, const std::string& textKey) {
  // Automatic checks stay silent on a missing feed, a failure or no newer version; only checks the
  // user asked for show these messages.
  if (!userInitiated || !dialogs_) return;
  dialogs_->showMessage(Resources::localizedString("update.check.title"), Resources::localizedString(textKey));
}

}  // namespace atelier
