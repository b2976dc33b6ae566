#include "core/main_queue.h"
#include "support/bridge_harness.h"
#include "support/update_fixture.h"
#include "updates/update_web_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace atelier::test {
namespace {

using ::testing::ElementsAre;

const WebFiles kShipped = {{"index.html", "<p>one</p>"}, {"js/app.js", "one()"}};

class UpdateWebObjectTest : public ::testing::Test {
 protected:
  explicit UpdateWebObjectTest(const WebFiles& served = kShipped, int64_t ts = 1)
      : fixture(kShipped, served, ts), manager(fixture.makeManager()) {}
  // The statements the call led to, once its callback ids are released.
  std::vector<std::string> call(const std::string& name, std::optional<std::string> parameters) {
    bridge.send(name, parameters);
    const std::string released = BridgeHarness::removal("x");
    auto isReleased = [&](const auto& got) { return std::ranges::find(got, released) != got.end(); };
    auto statements = bridge.awaitUntil(isReleased, 30);
    EXPECT_TRUE(isReleased(statements));
    // The three releases close every answer; what matters is before them.
    statements.resize(statements.size() >= 3 ? statements.size() - 3 : 0);
    return statements;
  }
  static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

  UpdateFixture fixture;
  std::shared_ptr<IncrementalUpdateManager> manager;
  BridgeHarness bridge{{std::make_shared<UpdateWebObject>(manager)}};
};

TEST_F(UpdateWebObjectTest, AnswersOfTheThreeFunctions) {
  struct Case {
    const char* function;
    std::optional<std::string> parameters;
    std::vector<std::string> answer;
  };
  const std::string rejected = "__bridge.callBackWithID(\"f\", 12)";
  const std::vector<Case> cases = {
      {"updateFileList", "123", {rejected}},
      {"updateFileList", quoted("http:\\/\\/localhost\\/filemap.json"), {rejected}},
      {"updateFileList", quoted("file:///etc/passwd"), {rejected}},
      {"updateMissingFiles", "true", {rejected}},
      {"updateFileList", quoted(fixture.server->fileMapURL()),
       {"__bridge.callBackWithID(\"s\", {\"size\":0,\"timestamp\":1})"}},
      // Nothing missing: true at once, no progress.
      {"updateMissingFiles", quoted(fixture.server->missingFilesURL()), {"__bridge.callBackWithID(\"s\", true)"}},
      {"updateFileList", quoted("http://localhost:1/filemap.json"), {"__bridge.callBackWithID(\"f\", 300)"}},
      // Nothing running: nothing to say.
      {"cancelCurrentRequest", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(std::string("update.") + c.function, c.parameters), c.answer)
        << c.function << " " << c.parameters.value_or("");
  }
}

class UpdateWebObjectProgressTest : public UpdateWebObjectTest {
 protected:
  UpdateWebObjectProgressTest()
      : UpdateWebObjectTest({{"index.html", "<p>two</p>"}, {"js/app.js", noise(300'000)}}, 2) {}
  // Bytes that do not compress, so the archive is not refused as a bomb.
  static std::string noise(size_t size) {
    std::string bytes(size, 0);
    uint32_t state = 1;
    for (auto& byte : bytes) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    return bytes;
  }
};

TEST_F(UpdateWebObjectProgressTest, ProgressStepsComeInOrderBeforeTheAnswer) {
  EXPECT_THAT(call("update.updateFileList", quoted(fixture.server->fileMapURL())),
              ElementsAre("__bridge.callBackWithID(\"s\", {\"size\":300010,\"timestamp\":2})"));
  auto statements = call("update.updateMissingFiles", quoted(fixture.server->missingFilesURL()));
  ASSERT_GE(statements.size(), 3u);
  EXPECT_EQ(statements.back(), "__bridge.callBackWithID(\"s\", true)");
  statements.pop_back();
  int step = 0;
  for (const auto& statement : statements) {
    ASSERT_TRUE(statement.starts_with("__bridge.callBackWithID(\"x\", {\"progress\":")) << statement;
    int now = statement.ends_with("\"step\":1})") ? 1 : 0;
    EXPECT_GE(now, step) << "no download progress after the install began";
    step = now;
  }
  EXPECT_EQ(step, 1);
  EXPECT_TRUE(statements.front().ends_with("\"step\":0})"));
  EXPECT_EQ(statements.back(), "__bridge.callBackWithID(\"x\", {\"progress\":1,\"step\":1})");
  EXPECT_EQ(storedFile(*fixture.updated, "index.html"), "<p>two</p>");
}

}  // namespace
}  // namespace atelier::test
