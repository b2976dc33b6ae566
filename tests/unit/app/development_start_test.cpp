/*
 * Sets each development source through DevelopmentMode::set and checks the page
 * WebviewManager::startURL opens: an http server's path and query are kept but moved under
 * ProxyAddress::baseURL(), an https address is used unchanged, and an empty or absent source opens
 * the bundled _webapp/index.html.
 */
#include "app/development_mode.h"
#include "app/webview_manager.h"
#include "http/proxy_address.h"

#include <gtest/gtest.h>

namespace atelier {
namespace {

TEST(DevelopmentStart, AnHttpDevelopmentServersPageOpensUnderTheAppsOriginAndHttpsAsItIs) {
  using Kind = DevelopmentSource::Kind;
  struct Case {
    std::optional<DevelopmentSource> source;
    std::string start;
  };
  const std::vector<Case> cases = {
      {DevelopmentSource{Kind::url, "http://localhost:5173/"}, ProxyAddress::baseURL()},
      {DevelopmentSource{Kind::url, "http://10.0.0.2:8080/editor/index.html?debug=1"},
       ProxyAddress::baseURL() + "editor/index.html?debug=1"},
      {DevelopmentSource{Kind::url, "https://dev.example.com/app/"}, "https://dev.example.com/app/"},
      {DevelopmentSource{}, ProxyAddress::baseURL() + "_webapp/index.html"},
      {std::nullopt, ProxyAddress::baseURL() + "_webapp/index.html"},
  };
  for (const auto& c : cases) {
    DevelopmentMode::set(c.source);
    // The streamed location names the failing case; an absent source prints (none).
    EXPECT_EQ(WebviewManager::startURL(), c.start) << (c.source ? c.source->location : "(none)");
  }
  // Clears the mode so later tests start without a development source.
  DevelopmentMode::set(std::nullopt);
}

}  // namespace
}  // namespace atelier
