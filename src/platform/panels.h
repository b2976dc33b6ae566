#pragma once

#include "platform/web_view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace atelier::platform {

struct AlertSpec {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;  // the first is the default
};

// A message that does not stop the user: it stays until closed, and may offer
// one action besides closing it.
struct NoticeSpec {
  std::string messageText;
  std::string informativeText;
  std::string actionTitle;  // empty: no action
  std::function<void()> action;
};

struct SavePanelOptions {
  std::string title;
  std::vector<std::string> fileTypes;  // extensions without the dot
  std::string suggestedName;
  std::string folder;  // where the panel opens; empty: the user's home folder
};

// Modal panels of the desktop. Fakes stand in for them in tests. Called on
// the main thread; completions and notice actions run there.
class Panels {
 public:
  virtual ~Panels() = default;
  // Runs modally; the index of the button used (-1 when dismissed otherwise).
  virtual int runAlert(const AlertSpec& alert) = 0;
  // Attached to the key window; nothing is shown when there is none.
  virtual void showAlertSheet(const AlertSpec& alert, std::function<void(int)> completion) = 0;
  // Shown beside the main window without waiting for an answer.
  virtual void showNotice(const NoticeSpec& notice) = 0;
  // Runs modally with a text field: the text entered, or nothing when cancelled.
  virtual std::optional<std::string> runTextInput(const AlertSpec& alert, const std::string& defaultText) = 0;
  // File types match their extension whatever its case ("x.Jpg" is a jpg).
  virtual std::optional<std::vector<std::string>> runOpenPanel(const OpenPanelOptions& options) = 0;
  // Runs modally: the file to write (the user agreed to replace it when it
  // exists), or nothing when cancelled.
  virtual std::optional<std::string> runSavePanel(const SavePanelOptions& options) = 0;
};

}  // namespace atelier::platform
