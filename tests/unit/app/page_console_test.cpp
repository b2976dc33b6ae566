/*
 * Feeds PageConsole reports shaped as the page sends them and checks the log lines it writes, each
 * formed as "Page <kind>: text (file:line)". Outside development mode only warnings and errors
 * pass, long text is cut, and a rate limit on an injectable clock drops lines past a hundred a
 * minute and reports how many went. In development mode every level passes and each line is also
 * echoed to a given file.
 */
#include "app/page_console.h"
#include "support/test_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace atelier::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

nlohmann::json report(const std::string& level, const std::string& text) {
  return {{"kind", "console"}, {"level", level}, {"text", text}, {"file", "http://localhost/app.js"}, {"line", 7}};
}

// Only lines starting "Page " come from the page, which leaves out the console's own notices such
// as the dropped-line count.
std::vector<std::string> pageLines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& text : log.texts()) {
    if (text.starts_with("Page ")) lines.push_back(text);
  }
  return lines;
}

TEST(PageConsole, OutsideDevelopmentModeOnlyWarningsAndErrorsAreLoggedEachCutShort) {
  PageConsole console({.development = false});
  LogCapture log;
  for (const char* level : {"log", "info", "debug", "warn", "error"}) console.receive(report(level, level));
  // 5000 characters are cut to 2048 followed by an ellipsis, as the third line shows.
  console.receive(report("error", std::string(5000, 'x')));
  // A report that is not an object is ignored.
  console.receive(nlohmann::json("not an object"));
  auto lines = pageLines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Page console.warn: warn (http://localhost/app.js:7)");
  EXPECT_EQ(lines[1], "Page console.error: error (http://localhost/app.js:7)");
  EXPECT_EQ(lines[2], "Page console.error: " + std::string(2048, 'x') + "\u2026 (http://localhost/app.js:7)");
}

TEST(PageConsole, ANoisyPageIsHeldToAHundredLinesAMinute) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock returns now, so the test moves time by hand.
  PageConsole console({.development = false, .clock = [&] { return now; }});
  LogCapture log;
  // Only the first 100 within the minute are logged; the other 150 are counted.
  for (int i = 0; i < 250; ++i) console.receive(report("error", "e" + std::to_string(i)));
  EXPECT_EQ(pageLines(log).size(), 100u);
  // 61 seconds later the minute has passed, so the next line is logged and the drop count is
  // reported.
  now += std::chrono::seconds(61);
  console.receive(report("warn", "later"));
  auto lines = pageLines(log);
  EXPECT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.back(), "Page console.warn: later (http://localhost/app.js:7)");
  EXPECT_THAT(log.texts(), Contains("Dropped page console lines: 150"));
}

TEST(PageConsole, InDevelopmentModeEveryLevelGoesToTheLogAndToStandardError) {
  std::FILE* echo = std::tmpfile();
  // echo receives a copy of each line; a temporary file lets the test read it back.
  PageConsole console({.development = true, .echo = echo});
  int level = Log::level();
  Log::setLevel(kLogError | kLogWarning | kLogInfo | kLogDebug);  // as development mode sets it
  LogCapture log;
  for (const char* name : {"log", "debug", "error"}) console.receive(report(name, name));
  // A report of kind error is written as "Page error:" instead of "Page console.error:".
  console.receive({{"kind", "error"}, {"level", "error"}, {"text", "Error: boom"}, {"file", "http://h/a.js"}, {"line", 3}});
  EXPECT_THAT(pageLines(log), ElementsAre("Page console.log: log (http://localhost/app.js:7)",
                                          "Page console.debug: debug (http://localhost/app.js:7)",
                                          "Page console.error: error (http://localhost/app.js:7)",
                                          "Page error: Error: boom (http://h/a.js:3)"));
  // The level is restored before the echo file is read.
  Log::setLevel(level);
  std::rewind(echo);
  char text[1024] = {};
  // Reads at most 1023 bytes, enough for the four lines, leaving the buffer's last byte as a
  // terminator.
  auto read = std::fread(text, 1, sizeof text - 1, echo);
  std::fclose(echo);
  EXPECT_EQ(std::string(text, read),
            "Page console.log: log (http://localhost/app.js:7)\nPage console.debug: debug (http://localhost/app.js:7)\n"
            "Page console.error: error (http://localhost/app.js:7)\nPage error: Error: boom (http://h/a.js:3)\n");
}

}  // namespace
}  // namespace atelier::test
