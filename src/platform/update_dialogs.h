#pragma once

#include <functional>
#include <string>

namespace atelier::platform {

// A newer version of the application, as the update dialog shows it.
struct UpdateOffer {
  std::string applicationName;
  std::string currentVersion;
  std::string newVersion;
  std::string releaseNotes;  // plain text
  std::string releaseNotesLink;  // may be empty
};

// The dialogs of the application's own update check. Main thread.
class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;
  // Offers the version with its notes and the buttons "Download" and
  // "Later"; answer(true) when the user chose to download.
  virtual void offerUpdate(const UpdateOffer& offer, std::function<void(bool download)> answer) = 0;
  // The outcome of a check the user asked for that offers nothing.
  virtual void showMessage(const std::string& title, const std::string& text) = 0;
};

}  // namespace atelier::platform
