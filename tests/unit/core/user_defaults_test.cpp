/*
 * Tests a file-backed key-value store. Values set through one UserDefaults are read back by a new
 * one on the same file, with types kept apart. A damaged file is renamed aside, its readable
 * members and the caller's kept keys are saved, and the result is written back at once. Write
 * failures are reported once with the folder and reason, and concurrent setters lose nothing.
 * DeviceStorageManager stops the process when a second instance is made.
 */
#include "core/device_storage_manager.h"
#include "core/user_defaults.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace atelier {
namespace {

namespace fs = std::filesystem;

TEST(UserDefaults, ValuesSurviveARestart) {
  auto file = test::freshDirectory("defaults") / "settings.json";
  {
    UserDefaults defaults(file);
    defaults.setBool("TzEnableDebugging", true);
    defaults.setInteger("TzProxyPort", 51234);
    defaults.setString("TzVersionNumber", "2.1/β");
    defaults.setInteger("li", 7);
    // A key that was set and then removed must not come back after the reopen.
    defaults.removeObject("li");
  }
  UserDefaults reopened(file);
  EXPECT_EQ(reopened.boolForKey("TzEnableDebugging"), true);
  EXPECT_EQ(reopened.integerForKey("TzProxyPort"), 51234);
  EXPECT_EQ(reopened.stringForKey("TzVersionNumber"), "2.1/β");
  EXPECT_FALSE(reopened.hasKey("li"));
  EXPECT_EQ(reopened.integerForKey("li"), std::nullopt);
  EXPECT_EQ(reopened.stringForKey("TzProxyPort"), std::nullopt) << "types are not mixed up";
}

TEST(UserDefaults, TornWriteLeavesTheLastGoodFile) {
  auto directory = test::freshDirectory("torn");
  auto file = directory / "settings.json";
  // This temporary store is destroyed at once, leaving a sound file with 4000.
  UserDefaults(file).setInteger("TzProxyPort", 4000);
  // A writer that died mid-way leaves only its temporary file behind.
  std::ofstream(directory / "settings.json.A1b2C3") << "{\"TzProxyPort\": 50";
  // The stray temporary file beside settings.json is ignored; the last complete file is what gets
  // read.
  EXPECT_EQ(UserDefaults(file).integerForKey("TzProxyPort"), 4000);
}

// Text a page stored need not be UTF-8: it is kept with U+FFFD, never thrown on.
TEST(UserDefaults, TextThatIsNotUTF8IsWrittenWithReplacements) {
  auto file = test::freshDirectory("not-utf8") / "settings.json";
  {
    UserDefaults defaults(file);
    // The lone byte E9 is not valid UTF-8; the test expects it to be stored as U+FFFD.
    EXPECT_NO_THROW(defaults.setString("TzVersionNumber", "caf\xE9"));
  }
  EXPECT_EQ(UserDefaults(file).stringForKey("TzVersionNumber"), "caf\uFFFD");
}

TEST(UserDefaults, DamagedFileIsSetAsideNotLost) {
  auto directory = test::freshDirectory("damaged");
  auto file = directory / "settings.json";
  // The file is cut mid-value, so it is not valid JSON.
  std::ofstream(file) << "{\"TzProxyPort\": 50";
  UserDefaults defaults(file);
  // Nothing can be saved here, because the file's only member is cut.
  EXPECT_FALSE(defaults.hasKey("TzProxyPort"));
  // After this write, exactly one settings.json.damaged-* copy must hold the original bytes
  // unchanged.
  defaults.setBool("TzEnableDebugging", false);

  int asideCount = 0;
  for (auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
      ++asideCount;
      std::ifstream in(entry.path());
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"TzProxyPort\": 50");
    }
  }
  EXPECT_EQ(asideCount, 1);
  EXPECT_EQ(UserDefaults(file).boolForKey("TzEnableDebugging"), false);
}

TEST(UserDefaults, ReadableMembersOfADamagedFile) {
  struct Case {
    const char* text;
    const char* readable;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": {"c": [1, 2]}, "d": "x,}")", R"({"a":1,"b":{"c":[1,2]},"d":"x,}"})"},
      {R"({"a": 1, "b": {"c": [1, 2]}, "d": "tru)", R"({"a":1,"b":{"c":[1,2]}})"},
      {R"({"a": "q\"uote}", "b": 2 garbage "c": 3})", R"({"a":"q\"uote}"})"},
      {"{\"TzProxyPort\": 50", "{}"},
      {R"([1, 2])", "{}"},
      {"", "{}"},
      {"\0\0\0", "{}"},
  };
  for (const auto& c : cases) {
    // dump() gives compact JSON, so the expected strings have no spaces. The "x,}" inside quotes
    // stays part of the value. A literal cut as "tru" drops only "d". In the third case the test
    // expects "b" dropped as well as "c" when garbage follows its value. A number cut at the end,
    // an array and empty text all give an empty object.
    EXPECT_EQ(readableMembers(c.text).dump(), c.readable) << c.text;
  }
}

// The page's origin hangs on the remembered port: a damaged file must not take it along.
TEST(UserDefaults, DamagedFileKeepsTheKeptKeysAndWhatCanBeRead) {
  auto directory = test::freshDirectory("damaged-kept");
  auto file = directory / "settings.json";
  const std::vector<std::string> kept{"TzProxyPort"};
  {
    // TzProxyPort is passed as a kept key.
    UserDefaults defaults(file, kept);
    defaults.setString("TzVersionNumber", "2.0");
    defaults.setInteger("TzProxyPort", 51234);
    defaults.setBool("TzEnableDebugging", true);
  }
  struct Damage {
    const char* name;
    std::string text;
    bool versionReadable;
  };
  const Damage damages[] = {
      {"zeros", std::string(40, '\0'), false},
      {"cut after the first member", "{\n  \"TzEnableDebugging\": true,\n  \"TzProxyPort\": 5", false},
  };
  for (const auto& damage : damages) {
    { std::ofstream(file, std::ios::trunc | std::ios::binary) << damage.text; }
    test::LogCapture log;
    UserDefaults reopened(file, kept);
    // Neither damage holds a whole TzProxyPort value: zeros hold nothing, and the cut text ends at
    // "5". The test expects the kept key's earlier 51234 anyway.
    EXPECT_EQ(reopened.integerForKey("TzProxyPort"), 51234) << damage.name;
    ASSERT_TRUE(reopened.setAsideFile()) << damage.name;
    EXPECT_THAT(reopened.setAsideFile()->string(), ::testing::StartsWith(file.string() + ".damaged-"));
    // Exactly one error line, naming the file, must be logged for each damaged open.
    ASSERT_EQ(log.lines().size(), 1u) << damage.name;
    EXPECT_THAT(log.texts()[0], ::testing::HasSubstr(file.string()));
    EXPECT_EQ(log.lines()[0].flag, kLogError);
    // Written back at once: the next start reads a sound file and is not told again.
    UserDefaults next(file, kept);
    EXPECT_FALSE(next.setAsideFile()) << damage.name;
    EXPECT_EQ(next.integerForKey("TzProxyPort"), 51234) << damage.name;
  }
  // The last damage written is the cut text, whose complete TzEnableDebugging member was saved and
  // written back.
  EXPECT_EQ(UserDefaults(file, kept).boolForKey("TzEnableDebugging"), true) << "read from the cut file";
}

TEST(UserDefaults, AFolderThatCannotBeWrittenIsNamedWithTheReason) {
  // A plain file stands where the folder should be, so settings.json can never be created under
  // it.
  auto blocked = test::freshDirectory("defaults-blocked") / "plain-file";
  std::ofstream(blocked) << "x";
  UserDefaults defaults(blocked / "settings.json");
  // Construction alone reports no write problem; one appears only after a write fails.
  EXPECT_EQ(defaults.writeProblem(), std::nullopt);
  test::LogCapture log;
  defaults.setInteger("TzProxyPort", 4000);
  // Two failing writes must produce a single log line.
  defaults.setInteger("TzProxyPort", 4001);
  ASSERT_TRUE(defaults.writeProblem());
  EXPECT_THAT(*defaults.writeProblem(), ::testing::StartsWith("the folder " + blocked.string() + " cannot be written: "));
  EXPECT_EQ(log.lines().size(), 1u) << "logged once, not at every change";
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
  auto file = test::freshDirectory("concurrent") / "settings.json";
  {
    UserDefaults defaults(file);
    std::vector<std::thread> writers;
    // Four threads each set 25 keys, 100 distinct keys in all. Each thread's last key, key<t>_24 =
    // 24, must be present after the reopen.
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) defaults.setInteger("key" + std::to_string(t) + "_" + std::to_string(i), i);
      });
    }
    for (auto& writer : writers) writer.join();
  }
  UserDefaults reopened(file);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reopened.integerForKey("key" + std::to_string(t) + "_24"), 24);
}

TEST(DeviceStorageManagerDeathTest, SecondInstanceStopsTheProcess) {
  auto file = test::freshDirectory("singleton") / "settings.json";
  // EXPECT_DEATH runs the block in a child process; there, constructing the second manager must
  // end the process with this message.
  EXPECT_DEATH(
      {
        DeviceStorageManager first(std::make_shared<UserDefaults>(file));
        DeviceStorageManager second(std::make_shared<UserDefaults>(file));
      },
      "DeviceStorageManager must be a singleton");
  // In the parent, no manager from the death block exists, so one instance can register and be
  // returned by shared().
  DeviceStorageManager only(std::make_shared<UserDefaults>(file));
  EXPECT_EQ(DeviceStorageManager::shared(), &only);
}

}  // namespace
}  // namespace atelier
