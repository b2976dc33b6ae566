/*
 * Checks the script text the injecter builds for the page, the writer for a single value
 * statement, how reachability inputs map to a status and connection type, and that the web-view
 * manager ends the process when its bridge scripts are missing. Tests that change shared state
 * (resource directory, proxy port, LANG) save it first and restore it afterwards, so later tests
 * see the defaults again.
 */
#include "app/value_injecter.h"
#include "app/webview_manager.h"
#include "core/app_info.h"
#include "core/device_storage_manager.h"
#include "core/resources.h"
#include "http/proxy_address.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"
#include "updates/reachability_compat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;

TEST(ValueInjecter, WritesEveryValueAsOneStatement) {
  auto file = freshDirectory("values") / "settings.json";
  DeviceStorageManager storage(std::make_shared<UserDefaults>(file));
  // The integer stored under "li" is what the injected script reports as currentTimeStamp.
  storage.storage().setInteger("li", 1700000000);
  auto savedPort = ProxyAddress::port();
  // Port 5000 appears inside the getProxyURL value, where each "/" is escaped as "\/".
  ProxyAddress::setPort(5000);
  ::setenv("LANG", "de_DE.UTF-8", 1);

  auto page = std::make_shared<RecordingWebview>();
  auto injecter = std::make_shared<ValueInjecter>(page);
  // Statements are joined by ";" with no separator after the last one, and the LANG value loses
  // its ".UTF-8" suffix to become the locale.
  EXPECT_EQ(injecter->injectValues(),
            R"(__bridge["shortVersion"] = "1.0.0";__bridge["os"] = "osx";__bridge["buildNumber"] = "1";)"
            R"(__bridge["locale"] = "de_DE";__bridge["getProxyURL"] = "http:\/\/localhost:5000\/__tzr_proxy\/";)"
            R"(__bridge["isNetworkReachable"] = false;__bridge["connectionType"] = "UNKNOWN";)"
            R"(__bridge["currentTimeStamp"] = 1700000000;__bridge["canReadWriteProjectExports"] = true;)"
            R"(__bridge["canReadWriteTalvoProjectExports"] = true)");
  ::unsetenv("LANG");
  ProxyAddress::setPort(savedPort);
}

TEST(ValueInjecter, MissingVersionsAreEmptyTexts) {
  auto directory = freshDirectory("no-version");
  // The info file holds only an identifier, so both version keys are absent.
  std::ofstream(directory / "Info.json") << R"({"CFBundleIdentifier": "org.atelier.Atelier"})";
  auto saved = Resources::directory();
  Resources::setDirectory(directory);
  // An absent version still produces a statement, with an empty string literal as its value.
  EXPECT_EQ(ValueInjecter::statement("shortVersion", AppInfo::shortVersion()), R"(__bridge["shortVersion"] = "")");
  Resources::setDirectory(saved);
  // NaN has no JSON form, so the statement for it comes back as an empty string.
  EXPECT_EQ(ValueInjecter::statement("x", std::nan("")), "") << "a value that cannot be written leaves it empty";
}

TEST(Reachability, StatusAndConnectionType) {
  struct Case {
    bool available, full, metered;
    std::string type;
    bool reachable;
  };
  // Each row gives available, full and metered, then the expected type and reachability; available
  // but neither full nor metered gives "UNKNOWN" and is not reachable.
  const std::vector<Case> cases = {
      {true, true, false, "WIFI", true},   {true, true, true, "CELL", true},  {true, false, true, "CELL", true},
      {false, false, false, "NONE", false}, {true, false, false, "UNKNOWN", false},
  };
  for (const auto& c : cases) {
    auto status = ReachabilityCompat::statusFor(c.available, c.full, c.metered);
    EXPECT_EQ(ReachabilityCompat::connectionType(status, true), c.type);
    EXPECT_EQ(ReachabilityCompat::isReachable(status), c.reachable);
  }
  // Without a monitor the type is "NONE", even for a Wi-Fi status.
  EXPECT_EQ(ReachabilityCompat::connectionType(ReachabilityStatus::reachableViaWiFi, /*hasMonitor=*/false), "NONE");
}

TEST(WebviewManagerDeathTest, MissingBridgeScriptsStopTheProcess) {
  auto directory = freshDirectory("no-scripts");
  auto saved = Resources::directory();
  // Everything the manager needs but the two scripts.
  fs::create_directories(directory / "sync/bundleStorage");
  // The database and schema are copied so construction gets as far as loading the scripts.
  fs::copy_file(saved / "sync/bundleStorage/bundle.db", directory / "sync/bundleStorage/bundle.db");
  fs::copy_file(saved / "version1.sql", directory / "version1.sql");
  Resources::setDirectory(directory);
  auto panels = std::make_shared<FakePanels>();
  // The manager and its server are made in the child.
  auto manager = [&] {
    return std::make_shared<WebviewManager>(
        panels, NativeServices{std::make_shared<RequestProxy>(nullptr, nullptr), std::make_shared<HttpClient>(std::nullopt),
                               std::make_shared<MultiLevelFileStorage>()});
  };
  // Each death statement builds a fresh manager in the child process, and the expected text is
  // matched as a regex against what the child writes to stderr.
  EXPECT_DEATH(manager()->objectsUserScript(), "Could not load script bridge 'objects.js'");
  EXPECT_DEATH(manager()->proxyUserScript(),
               "Could not load script bridge 'ajax-proxy.js'");
  Resources::setDirectory(saved);
}

}  // namespace
}  // namespace atelier::test
