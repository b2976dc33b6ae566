/*
 * Prints the page on request: the setup script replaces window.print with a notification post, and
 * the observer registered in the constructor calls printOrder. printOrder evaluates the document's
 * markup in the web view, and showPrintOfferMenu hands that markup, with a start-page base
 * address, to the printer.
 */
#include "app/print_manager.h"

#include "app/notification_names.h"
#include "core/bounded_json.h"
#include "core/logging.h"
#include "http/proxy_address.h"

namespace atelier {
namespace {
constexpr const char* kSource = "Webview Communication/PrintManager";
}

PrintManager& PrintManager::shared() {
  // Created on first use and never deleted, so the observer's captured this stays valid.
  static auto* instance = new PrintManager();
  return *instance;
}

PrintManager::PrintManager()
    : setupScript_(std::string("window.print = function() { _osx.notifications.postNotification('") +
                   notifications::kPrint + "'); }") {
  observer_ = NotificationCenter::defaultCenter().addObserver(notifications::kPrint,
                                                              [this](const Notification&) { printOrder(); });
}

void PrintManager::printOrder() {
  logDebug(kSource, "printOrder()", "test - printOffer (in controller)");
  auto controller = webViewController_.lock();
  // Without a live controller nothing is printed and nothing is logged.
  if (!controller) return;
  controller->evaluateScript("document.documentElement.innerHTML",
                             [this](std::optional<nlohmann::json> result) { showPrintOfferMenu(result); });
}

void PrintManager::showPrintOfferMenu(const std::optional<nlohmann::json>& documentHTML) {
  if (!documentHTML || !documentHTML->is_string()) {
    logError(kSource, "showPrintOfferMenu(_:)",
             "Could not get document html: " + (documentHTML ? logJSON(*documentHTML) : std::string("nil")));
    return;
  }
  // With no printer set the document is dropped silently.
  if (!printer_) return;
  // Relative addresses of the document resolve against the start page.
  auto base = ProxyAddress::baseURL() + ProxyAddress::kWebappPrefix + "/index.html";
  printer_->printHTML(documentHTML->get<std::string>(), base, [](const std::string& error) {
    logError(kSource, "webView(_:didFailLoadWithError:for:)", "Did fail load with error: " + error);
  });
}

}  // namespace atelier
