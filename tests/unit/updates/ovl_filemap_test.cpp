/*
 * Checks OVLFilemap, a list of files each with path, md5, ts and size, plus an optional ts for the
 * whole map. decode gives nothing unless every entry is complete and well typed, no path repeats,
 * and every size and timestamp and the sum of the sizes fits a signed 64-bit count.
 * compare(current, next) yields the entries of next missing from current, the paths of current to
 * delete, and the bytes to download. encode writes only the known keys, in a fixed order.
 */
#include "updates/ovl_filemap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace atelier {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> paths(const OVLFilemap& map) {
  std::vector<std::string> result;
  // A map whose files are absent gives an empty list.
  for (const auto& file : map.files.value_or(std::vector<OVLFilemap::File>{})) result.push_back(file.path);
  return result;
}

TEST(OVLFilemap, DecodesOnlyCompleteMapsAndEncodesInOrder) {
  EXPECT_FALSE(OVLFilemap::decode(R"({"ts":1,"files":[{"path":"a","md5":"x","ts":1}]})")) << "no size";
  EXPECT_FALSE(OVLFilemap::decode(R"({"files":[{"path":"a","md5":"x","ts":"1","size":1}]})")) << "wrong type";
  EXPECT_FALSE(OVLFilemap::decode(R"({"files":[{"path":"a","md5":"x","ts":1,"size":1},)"
                                  R"({"path":"a","md5":"y","ts":1,"size":1}]})"))
      << "a repeated path";
  auto map = OVLFilemap::decode(R"({"files":[{"path":"js/a.js","md5":"m","ts":5,"size":7,"extra":true}],"x":1})");
  ASSERT_TRUE(map);
  // A map decoded without ts keeps it absent, and encode then omits it; unknown keys such as
  // "extra" and "x" are dropped.
  EXPECT_FALSE(map->ts);
  EXPECT_EQ(map->encode(), R"({"files":[{"path":"js/a.js","md5":"m","ts":5,"size":7}]})");
  EXPECT_EQ(OVLFilemap{}.encode(), "{}");
}

TEST(OVLFilemap, ComparisonByPathAndChecksum) {
  auto current = *OVLFilemap::decode(R"({"ts":1,"files":[{"path":"a/x.js","md5":"1","ts":1,"size":10},)"
                                     R"({"path":"same.js","md5":"s","ts":1,"size":20},)"
                                     R"({"path":"changed.js","md5":"old","ts":1,"size":30}]})");
  auto next = *OVLFilemap::decode(R"({"ts":2,"files":[{"path":"b/x.js","md5":"1","ts":2,"size":10},)"
                                  R"({"path":"same.js","md5":"s","ts":9,"size":99},)"
                                  R"({"path":"changed.js","md5":"OLD","ts":2,"size":31}]})");
  auto difference = OVLFilemap::compare(current, next);
  // An entry counts as present only when both path and md5 match: same.js matches despite its new
  // ts and size; the moved a/x.js and the case-changed md5 of changed.js do not.
  EXPECT_THAT(paths(difference.missing), ElementsAre("b/x.js", "changed.js"));
  EXPECT_THAT(difference.toDelete, ElementsAre("a/x.js"));
  // The download size sums the missing entries: 10 for b/x.js plus 31 for changed.js gives 41.
  EXPECT_EQ(difference.downloadSize, 41);
  EXPECT_EQ(difference.missing.ts, 2);

  auto unchanged = OVLFilemap::compare(next, next);
  EXPECT_THAT(paths(unchanged.missing), IsEmpty());
  // The missing map takes next's ts and writes files as an empty array rather than leaving them
  // out.
  EXPECT_EQ(unchanged.missing.encode(), R"({"ts":2,"files":[]})");
  EXPECT_THAT(unchanged.toDelete, IsEmpty());

  auto fromNothing = OVLFilemap::compare(*OVLFilemap::decode("{}"), next);
  EXPECT_EQ(paths(fromNothing.missing).size(), 3u);
  auto noTimestamp = OVLFilemap::compare(current, *OVLFilemap::decode(R"({"files":[]})"));
  // With no ts in next, the missing map has none either.
  EXPECT_EQ(noTimestamp.missing.encode(), R"({"files":[]})");
}

TEST(OVLFilemap, SizesAreCountsOfBytesWhoseSumFits) {
  auto file = [](const char* path, const char* size, const char* ts = "1") {
    return std::string(R"({"path":")") + path + R"(","md5":"m","ts":)" + ts + R"(,"size":)" + size + "}";
  };
  struct Case {
    const char* note;
    std::string files;
    std::optional<int64_t> downloadSize;  // from an empty map; nothing when the map does not decode
  };
  const std::vector<Case> cases = {
      {"zero", file("a", "0"), 0},
      {"negative", file("a", "1") + "," + file("b", "-1"), std::nullopt},
      {"the largest sum", file("a", "9223372036854775806") + "," + file("b", "1"), INT64_MAX},
      {"a sum past 2^63 - 1", file("a", "9223372036854775807") + "," + file("b", "1"), std::nullopt},
      {"two halves of 2^63", file("a", "4611686018427387904") + "," + file("b", "4611686018427387904"), std::nullopt},
      {"a size past 2^63 - 1", file("a", "9223372036854775808"), std::nullopt},
      {"a timestamp past 2^63 - 1", file("a", "1", "18446744073709551615"), std::nullopt},
      {"a repeated path", file("a", "1") + "," + file("a", "2"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto map = OVLFilemap::decode(R"({"ts":1,"files":[)" + c.files + "]}");
    ASSERT_EQ(map.has_value(), c.downloadSize.has_value()) << c.note;
    if (map) {
      // Against an empty map every entry is missing, so the download size is the sum of all sizes.
      EXPECT_EQ(OVLFilemap::compare(OVLFilemap{}, *map).downloadSize, *c.downloadSize) << c.note;
    }
  }
  EXPECT_FALSE(OVLFilemap::decode(R"({"ts":9223372036854775808})")) << "the map's own timestamp too";
}

}  // namespace
}  // namespace atelier
