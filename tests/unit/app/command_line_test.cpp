/*
 * Tests command-line parsing into a CommandLine value or an error text, plus the version and
 * resource checks. Options take their value as the next argument or after "=", "testing" is a bare
 * word, and at most one project file is accepted.
 */
#include "app/command_line.h"
#include "core/resources.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

// Adds a program name as the first argument, as a real argument list has one.
std::expected<CommandLine, std::string> parse(std::vector<std::string_view> arguments) {
  arguments.insert(arguments.begin(), "atelier");
  return CommandLine::parse(arguments);
}

// Mixes the separate and the "=" spelling in one call; parse({}) shows the default of each flag.
TEST(CommandLineTest, ReadsEveryOptionInBothSpellings) {
  auto line = parse({"--resources", "/r", "--screenshot=/tmp/s.png", "--request-quit-after", "2.5",
                     "--print-load-time", "--ask-photo-libraries", "testing"});
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->resources, std::filesystem::path("/r"));
  EXPECT_EQ(line->screenshot, std::filesystem::path("/tmp/s.png"));
  EXPECT_EQ(line->requestQuitAfter, 2.5);
  EXPECT_TRUE(line->printLoadTime);
  EXPECT_TRUE(line->askPhotoLibraries);
  EXPECT_FALSE(parse({})->askPhotoLibraries);
  EXPECT_TRUE(line->testing);
  EXPECT_FALSE(line->help || line->version);
  EXPECT_TRUE(parse({"-h"})->help);
  EXPECT_TRUE(parse({"--version"})->version);
  EXPECT_EQ(parse({"--resources=/a"})->resources, std::filesystem::path("/a"));
}

// Each error names the first offending token; a second project file, a name that is only an
// extension, a negative or non-numeric delay and 1e300 are all refused.
TEST(CommandLineTest, RefusesWhatItDoesNotKnowWithAMessageNamingIt) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--testing"}, "unknown option --testing"},
      {{"-x"}, "unknown option -x"},
      {{"picture.jpg"}, "unexpected argument picture.jpg"},
      {{".prj"}, "unexpected argument .prj"},
      {{"a.prj", "b.prj"}, "unexpected argument b.prj"},
      {{"--screenshot"}, "the option --screenshot needs a value"},
      {{"--resources="}, "the option --resources needs a value"},
      {{"--request-quit-after", "soon"}, "--request-quit-after needs a number of seconds"},
      {{"--request-quit-after", "-1"}, "--request-quit-after needs a number of seconds"},
      {{"--request-quit-after", "1e300"}, "--request-quit-after needs a number of seconds"},
  };
  for (const auto& [arguments, message] : cases) {
    auto line = parse(arguments);
    ASSERT_FALSE(line) << arguments.front();
    EXPECT_EQ(line.error(), message);
  }
}

// Development mode is one token: the argument after it stays its own.
TEST(CommandLineTest, DevelopmentModeIsOneTokenInEachForm) {
  using Kind = DevelopmentSource::Kind;
  // A bare --dev gives the default source; after "=", an http or https address is a url and
  // anything else a folder.
  const std::vector<std::pair<std::vector<std::string_view>, std::optional<DevelopmentSource>>> cases = {
      {{}, std::nullopt},
      {{"--dev"}, DevelopmentSource{}},
      {{"--dev=web/build"}, DevelopmentSource{Kind::folder, "web/build"}},
      {{"--dev=http://localhost:5173/"}, DevelopmentSource{Kind::url, "http://localhost:5173/"}},
      {{"--dev=https://dev.example.com"}, DevelopmentSource{Kind::url, "https://dev.example.com"}},
      {{"--dev", "testing"}, DevelopmentSource{}},
      {{"testing", "--dev=/srv/web"}, DevelopmentSource{Kind::folder, "/srv/web"}},
  };
  for (const auto& [arguments, expected] : cases) {
    auto line = parse(arguments);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->development, expected);
  }
  EXPECT_TRUE(parse({"--dev", "testing"})->testing) << "the bare testing argument is not taken as the folder";
  // A separate word after --dev is never its folder, so "web/build" is refused as an unexpected
  // argument.
  EXPECT_EQ(parse({"--dev", "web/build"}).error(), "unexpected argument web/build");
  EXPECT_EQ(parse({"--dev="}).error(), "--dev= needs a folder or an http:// address");
  EXPECT_EQ(parse({"--dev=ftp://host/"}).error(), "--dev takes a folder or an http:// or https:// address, not ftp://host/");
  EXPECT_EQ(parse({"--devtools"}).error(), "unknown option --devtools");
}

TEST(CommandLineTest, OneProjectFileIsTakenBesideTheOptions) {
  // "book.PRJ" is taken as a project file although its extension is in capitals.
  auto line = parse({"testing", "book.PRJ", "--print-load-time"});
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->file, std::filesystem::path("book.PRJ"));
  EXPECT_TRUE(line->testing);
  // A path containing spaces is kept whole as the file.
  EXPECT_EQ(parse({"/home/a/My Book.prj"})->file, std::filesystem::path("/home/a/My Book.prj"));
  EXPECT_EQ(parse({})->file, std::nullopt);
}

TEST(CommandLineTest, VersionAndResourceChecksComeFromTheResourcesDirectory) {
  // The expected text comes from the Info.json of the test resources directory.
  EXPECT_EQ(versionText(), "Atelier 1.0.0 (build 1)");
  EXPECT_EQ(resourcesProblem(Resources::directory()), std::nullopt);
  auto empty = freshDirectory("no-info");
  // An existing directory without Info.json and a missing directory give different messages.
  EXPECT_EQ(resourcesProblem(empty), "the resources directory " + empty.string() + " has no Info.json");
  EXPECT_EQ(resourcesProblem(empty / "missing"), "no resources directory at " + (empty / "missing").string());
  EXPECT_NE(usageText().find("--screenshot FILE"), std::string::npos);
}

}  // namespace
}  // namespace atelier::test
