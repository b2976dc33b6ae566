/*
 * Checks hashedKey's 32-digit lowercase hex MD5 and md5Base64's padded Base64 form. A 16-byte
 * digest always encodes to 24 characters.
 */
#include "core/hashing.h"

#include <gtest/gtest.h>

namespace atelier {
namespace {

TEST(Hashing, Md5InHexAndBase64) {
  EXPECT_EQ(hashedKey(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hashedKey("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(hashedKey("\xC3\xA9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
  EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(md5Base64(std::string("\0\xFF", 2)).size(), 24u);
}

}  // namespace
}  // namespace atelier
