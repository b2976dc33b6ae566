#include "http/spooled_body.h"

#include "support/test_environment.h"

#include <gtest/gtest.h>

namespace atelier::test {
namespace {

std::string contentOf(const HttpRequest& request) {
  if (!request.bodyFile) return request.body.value_or("(none)");
  std::string text(static_cast<size_t>(request.bodyFile->size()), '\0');
  EXPECT_EQ(request.bodyFile->read(0, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return text;
}

// Where a body waits: in memory while it is small and the budget for all
// bodies has room, else in a file; either way the handler gets it whole.
TEST(SpooledBody, SmallBodiesStayInMemoryWithinOneBudgetOthersGoToAFile) {
  const auto directory = freshDirectory("spool");
  auto budget = BodyMemoryBudget::create(100);
  const SpooledBody::Settings settings{budget, 64, directory};
  struct Case {
    std::string name;
    std::optional<uint64_t> declared;
    std::vector<std::string> pieces;
    uint64_t heldElsewhere;  // of the budget, by other bodies
    bool inFile;
  };
  const std::vector<Case> cases = {
      {"small", 10, {"0123456789"}, 0, false},
      {"declared too large", 65, {std::string(65, 'a')}, 0, true},
      {"grows too large", std::nullopt, {std::string(40, 'b'), std::string(40, 'c')}, 0, true},
      {"budget taken by others", std::nullopt, {std::string(30, 'd')}, 80, true},
      {"budget just enough", std::nullopt, {std::string(20, 'e')}, 80, false},
  };
  for (const auto& c : cases) {
    auto others = budget->share();
    ASSERT_TRUE(others.grow(c.heldElsewhere)) << c.name;
    HttpRequest request;
    {
      SpooledBody body(settings);
      ASSERT_TRUE(body.begin(c.declared)) << c.name;
      std::string expected;
      for (const auto& piece : c.pieces) {
        ASSERT_TRUE(body.append(piece)) << c.name;
        expected += piece;
      }
      ASSERT_TRUE(body.moveInto(request)) << c.name;
      EXPECT_EQ(contentOf(request), expected) << c.name;
    }
    EXPECT_EQ(request.bodyFile != nullptr, c.inFile) << c.name;
    EXPECT_EQ(request.body.has_value(), !c.inFile) << c.name;
    others.release();
    // A body in memory holds its share until the request goes.
    EXPECT_EQ(budget->used(), c.inFile ? 0u : contentOf(request).size()) << c.name;
    request = {};
    EXPECT_EQ(budget->used(), 0u) << c.name;
  }
  // Files are unnamed: nothing is left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST(SpooledBody, AFolderThatCannotTakeTheFileFailsWithAReason) {
  SpooledBody body({BodyMemoryBudget::create(100), 64, freshDirectory("spool") / "missing"});
  EXPECT_FALSE(body.begin(1000));
  EXPECT_NE(body.failure().find("cannot keep a large body in a file"), std::string::npos) << body.failure();
}

}  // namespace
}  // namespace atelier::test
