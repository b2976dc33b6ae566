/*
 * Tests the logging pipeline. It covers the line formatter, the process-wide Log writing files
 * into a folder of the test's own, escaping and cutting with logText and logJSON, and depth checks
 * on JSON text before it is parsed. LoggingTest calls Log::setup in each test. Its TearDown clears
 * ATELIER_LOG_LEVEL and sets the level back to errors and warnings, since both are global. File
 * checks call Log::flush first, or poll, because lines are buffered before they reach the file.
 */
#include "core/bounded_json.h"
#include "core/log_formatter.h"
#include "core/logging.h"
#include "core/text_helpers.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace atelier {
namespace {

TEST(LogFormatter, WritesTheLevelLetterABarAndTheText) {
  // Each level has its own letter. 32, which matches no level, and 3, which is two levels at once,
  // get no letter but keep the bar.
  const std::vector<std::pair<int, std::string>> cases = {
      {kLogError, "E | text"}, {kLogWarning, "W | text"}, {kLogInfo, "I | text"},
      {kLogDebug, "D | text"}, {kLogVerbose, "V | text"}, {32, " | text"}, {3, " | text"},
  };
  for (const auto& [flag, expected] : cases) EXPECT_EQ(LogFormatter::format(flag, "text"), expected) << flag;
}

class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("ATELIER_LOG_LEVEL");
    Log::setLevel(kLogError | kLogWarning);
  }

  // systemLog off keeps lines out of the system log, and fileDirectory sends the file sink to the
  // test's folder.
  void setup() { Log::setup({.systemLog = false, .fileDirectory = directory}); }

  std::filesystem::path directory = test::freshDirectory("logs");
};

TEST_F(LoggingTest, StartsWithLoggingOnAndWritesOnlyErrorsAndWarnings) {
  test::LogCapture capture;
  setup();
  logInfo("Webview Communication/GeneralWebObject", "webViewDidInit(_:)", "webview did init");
  logDebug("Test", "debug()", "debug line");
  logWarning("Test", "warning()", "warning line");
  logError("Test", "error()", "error line");
  logVerbose("Test", "verbose()", "verbose line");

  // The default mask 3 is errors and warnings, so the info, debug and verbose lines are dropped.
  EXPECT_EQ(Log::level(), 3);
  // setup itself logs "Logging On" as a warning from AppDelegate setupLogging(), so that line
  // comes first.
  ASSERT_EQ(capture.texts(), (std::vector<std::string>{"Logging On", "warning line", "error line"}));
  EXPECT_EQ(capture.lines()[0].flag, kLogWarning);
  EXPECT_STREQ(capture.lines()[0].source, "AppDelegate");
  EXPECT_STREQ(capture.lines()[0].function, "setupLogging()");

  Log::flush();
  auto file = Log::currentLogFile();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->parent_path(), directory);
  std::ifstream in(*file);
  std::string first, line, all;
  std::getline(in, first);
  // In the file the level letter stands between spaces, and the source and function come before
  // the bar.
  EXPECT_NE(first.find(" W "), std::string::npos) << first;
  EXPECT_NE(first.find("AppDelegate setupLogging() | Logging On"), std::string::npos) << first;
  while (std::getline(in, line)) all += line + "\n";
  EXPECT_NE(all.find("Test error() | error line"), std::string::npos) << all;
  // The info line is missing from the file too, not only from the capture.
  EXPECT_EQ(all.find("webview did init"), std::string::npos);
}

TEST_F(LoggingTest, EnvironmentRaisesTheLevelButNeverToVerbose) {
  // A level name enables that level and every level below it: info gives 7 and debug 15. "31"
  // would include verbose, yet it gives 15. An unknown value keeps the default 3.
  const std::vector<std::pair<std::string, int>> cases = {{"debug", 15}, {"info", 7}, {"31", 15}, {"nonsense", 3}};
  for (const auto& [value, mask] : cases) {
    ::setenv("ATELIER_LOG_LEVEL", value.c_str(), 1);
    setup();
    EXPECT_EQ(Log::level(), mask) << value;
  }
  // Capture starts after the loop, so it records only the last setup's lines.
  test::LogCapture capture;
  ::setenv("ATELIER_LOG_LEVEL", "debug", 1);
  setup();
  logDebug("Test", "debug()", "debug line");
  logVerbose("Test", "verbose()", "verbose line");
  // Even at debug the verbose line is dropped. Each setup logs "Logging On" again.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Logging On", "debug line"}));
}


// Reads the whole file in one go. The tests use it to search text that has already been flushed.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogText, EscapesWhatCouldBreakALineAndCutsWithTheFullSize) {
  struct Case {
    std::string text;
    size_t limit;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"plain text", 100, "plain text"},
      {"a\r\nE | forged line", 100, "a\\r\\nE | forged line"},
      {"tab\t\x1b[31mred\x7f", 100, "tab\\t\\x1b[31mred\\x7f"},
      {std::string("nul\0end", 7), 100, "nul\\x00end"},
      {"caf\xC3\xA9 \xE2\x80\x94 ok", 100, "caf\xC3\xA9 \xE2\x80\x94 ok"},
      {"sep\xE2\x80\xA8" "arator \xC2\x85", 100, "sep\\u2028arator \\u0085"},
      {"bad \xFF and cut \xC3", 100, "bad \\xff and cut \\xc3"},
      {std::string(10000, 'a'), 100, std::string(100, 'a') + "\u2026 (10000 bytes)"},
      // Cuts fall between whole characters and whole escapes.
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\u2026 (4 bytes)"},
      {"\n\n\n", 5, "\\n\\n\u2026 (3 bytes)"},
  };
  // With limit 3, the first 2-byte character fits but the second would end at byte 4, so the cut
  // falls after 2 bytes. With limit 5, two 2-byte escapes fit, and a third would reach 6.
  for (const auto& c : cases) EXPECT_EQ(logText(c.text, c.limit), c.logged) << c.text.substr(0, 40);
  // The third argument gives the full size when only the start was passed in, so the count reads
  // 9000 although the text is "start".
  EXPECT_EQ(logText("start", 9000, 100), "start\u2026 (9000 bytes)") << "only the start at hand";
}

TEST(LogText, JsonIsWrittenWithoutRecursionAndCut) {
  // Deep enough that a recursive writer would run out of stack.
  const size_t depth = 200000;
  auto deep = nlohmann::json::array();
  auto* innermost = &deep;
  // Each step appends an empty array and moves into it, which gives depth nested arrays.
  for (size_t i = 1; i < depth; ++i) innermost = &innermost->emplace_back(nlohmann::json::array());
  EXPECT_TRUE(nestsDeeperThan(deep, kMaxJSONDepth));
  // The dump would hold 400000 brackets. logJSON keeps the first 10 and reports the full size as 2
  // * depth.
  EXPECT_EQ(logJSON(deep, 10), std::string(10, '[') + "\u2026 (" + std::to_string(2 * depth) + " bytes)");

  const nlohmann::json flat = {{"name", "a\nb"}, {"list", {1, "x", nullptr}}};
  // flat nests two levels, the object and the list inside it, so it is deeper than 1 but not
  // deeper than 2.
  EXPECT_FALSE(nestsDeeperThan(flat, 2));
  EXPECT_TRUE(nestsDeeperThan(flat, 1));
  // Under the limit the result equals dump(), so the newline in "a\nb" is escaped by the JSON
  // encoding itself.
  EXPECT_EQ(logJSON(flat), flat.dump());
}

TEST(BoundedJson, RefusesDeepTextsBeforeParsing) {
  struct Case {
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {std::string(3, '[') + std::string(3, ']'), true},
      {std::string(4, '[') + std::string(4, ']'), false},
      {std::string(4, '{'), false},
      {R"({"a":"[[[[[[","b":[["\"{{{{"]]})", true},  // brackets in strings do not count
      {"{\"a\":", false},
  };
  for (const auto& c : cases) {
    // With a limit of 3, three nested arrays parse and four are refused. The unfinished object
    // fails to parse, but its depth is only 1.
    EXPECT_EQ(parseBoundedJSON(c.text, 3).has_value(), c.parses) << c.text;
    // Only texts that open with four brackets nest deeper than 3. Brackets inside strings, escaped
    // quotes included, are skipped.
    EXPECT_EQ(textNestsDeeperThan(c.text, 3), c.text.starts_with("[[[[") || c.text.starts_with("{{{{")) << c.text;
  }
}

TEST_F(LoggingTest, NoTextCanForgeOrFloodLinesOfTheFile) {
  setup();
  // The text after the newline mimics a whole file line with its own time, level, source and bar.
  logError("Test", "error()", "Log: hello\n2024-01-01 00:00:00.000 E [1] AppDelegate x() | forged");
  logError("Test", "error()", "Log: " + std::string(100000, 'x'));
  logError("Test", "error()", "Log: unable to open for read\n");
  Log::flush();

  std::ifstream in(*Log::currentLogFile());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Four lines: "Logging On" from setup and one per error. Newlines are escaped, and the trailing
  // one is dropped.
  ASSERT_EQ(lines.size(), 4u) << "one line per message";
  EXPECT_TRUE(lines[1].ends_with("Test error() | Log: hello\\n2024-01-01 00:00:00.000 E [1] AppDelegate x() | forged"))
      << lines[1];
  // The cut comes at kLogLineLimit bytes, counting the 5-byte "Log: ", so 5 fewer x's remain. The
  // full size is 100000 plus that prefix.
  EXPECT_TRUE(lines[2].ends_with("Test error() | Log: " + std::string(kLogLineLimit - 5, 'x') + "\u2026 (100005 bytes)"))
      << lines[2].substr(0, 100);
  EXPECT_TRUE(lines[3].ends_with("Test error() | Log: unable to open for read")) << "a final line break is dropped";
}

TEST_F(LoggingTest, FilesStopAtTheirCapAndOnlyTheNewestAreKept) {
  // Nine older days, named as the sink names them.
  for (int day = 1; day <= 9; ++day) std::ofstream(directory / ("atelier_2000-01-0" + std::to_string(day) + ".log")) << "old\n";
  std::ofstream(directory / "notes.txt") << "not a log file\n";
  Log::setup({.systemLog = false, .fileDirectory = directory, .maxFiles = 7, .maxFileBytes = 4096});
  // A hundred lines of more than 150 bytes each pass the 4096-byte cap long before the last one.
  for (int i = 0; i < 100; ++i) logError("Test", "error()", "line " + std::to_string(i) + " " + std::string(150, 'y'));
  Log::flush();

  auto file = *Log::currentLogFile();
  auto text = fileText(file);
  EXPECT_LE(std::filesystem::file_size(file), 4096u + 300u) << "the cap and one closing line";
  EXPECT_NE(text.find("line 0 "), std::string::npos);
  EXPECT_EQ(text.find("line 99 "), std::string::npos);
  // The closing line names the cap that was reached.
  EXPECT_NE(text.find("reached its limit of 4096 bytes"), std::string::npos);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names.front(), "atelier_2000-01-04.log") << "the three oldest are gone";
  EXPECT_EQ(names.back(), "notes.txt");
}

TEST_F(LoggingTest, InfoLinesReachTheFileWithoutALaterError) {
  ::setenv("ATELIER_LOG_LEVEL", "info", 1);
  // flushInterval lets the sink flush on its own every 20 ms, and the environment turns info lines
  // on.
  Log::setup({.systemLog = false, .fileDirectory = directory, .flushInterval = std::chrono::milliseconds(20)});
  logInfo("Test", "info()", "an info line on its own");
  // Waits for an outcome, not for a time: without a periodic flush the line
  // stays in the buffer for good.
  auto file = *Log::currentLogFile();
  bool written = false;
  // Polls at most 1000 times, 10 ms apart, so about ten seconds at most, and stops as soon as the
  // line shows.
  for (int attempt = 0; attempt < 1000 && !written; ++attempt) {
    written = fileText(file).find("an info line on its own") != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace atelier
