/*
 * Checks that uuidString gives an upper-case random-form UUID that differs on each call, and that
 * mimeTypeForPath maps file extensions to types, ignoring case and directories and falling back to
 * application/octet-stream.
 */
#include "core/text_helpers.h"

#include <gtest/gtest.h>

#include <regex>

namespace atelier {
namespace {

TEST(TextHelpers, UuidIsUpperCaseAndFresh) {
  // The third group must start with 4 and the fourth with 8, 9, A or B, as a random UUID's version
  // and variant require; lower-case hex fails.
  std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  auto first = uuidString();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, uuidString());
}

TEST(TextHelpers, MimeTypeByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.jpg", "image/jpeg"},       {"/a/b/PHOTO.PNG", "image/png"},  {"page.html", "text/html"},
      {"data.json", "application/json"}, {"archive.zip", "application/zip"},
      {"noextension", "application/octet-stream"}, {"file.unknownext", "application/octet-stream"},
  };
  // For example, "/a/b/PHOTO.PNG" gives image/png.
  for (const auto& [path, mime] : cases) EXPECT_EQ(mimeTypeForPath(path), mime) << path;
}

}  // namespace
}  // namespace atelier
