#pragma once

#include "core/notification_center.h"
#include "core/user_defaults.h"
#include "http/http_client.h"
#include "platform/main_window.h"
#include "platform/update_dialogs.h"
#include "updates/appcast.h"

#include <memory>
#include <optional>
#include <string>

namespace atelier {

// The application's own update: reads an appcast feed, and when it lists a
// newer version offers it in a dialog whose "Download" opens the link. The
// check never asks for permission first; it runs when the page has finished
// its start-up and when the user asks (menu, "updateApplication").
// Main thread only.
class AppUpdateManager {
 public:
  // The feed address: this user default overrides the Info.json key of the same name.
  static constexpr const char* kFeedURLKey = "TzAppcastURL";

  AppUpdateManager(std::shared_ptr<HttpClient> client, std::shared_ptr<platform::UpdateDialogs> dialogs,
                   std::shared_ptr<platform::Application> application, std::shared_ptr<UserDefaults> defaults);
  ~AppUpdateManager();
  AppUpdateManager(const AppUpdateManager&) = delete;
  AppUpdateManager& operator=(const AppUpdateManager&) = delete;

  bool isAvailable() const { return true; }
  // Logs that the feed checker is in use and starts answering the two notifications.
  void setup();
  // userInitiated: the user asked, so "nothing newer" and failures are shown too.
  void checkForUpdates(bool userInitiated);
  // The override from the user defaults, else the Info.json value percent-decoded.
  std::optional<std::string> feedURL() const;
  // Never: checks run without asking the user first.
  bool shouldPromptForPermissionToCheck() const { return false; }

 private:
  void handleFeed(const HttpResult<HttpClientResponse>& outcome, bool userInitiated);
  void tellUser(bool userInitiated, const std::string& textKey);

  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<platform::UpdateDialogs> dialogs_;
  std::shared_ptr<platform::Application> application_;
  std::shared_ptr<UserDefaults> defaults_;
  std::vector<NotificationCenter::Token> observers_;
  bool checking_ = false;  // one check at a time; a second request while one runs is dropped
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// HTML release notes as plain text: tags dropped, breaks and paragraphs as new lines.
std::string plainTextOfHTML(std::string_view html);

}  // namespace atelier
