/*
 * Runs the bundle tool as a child process and checks its exit status, its messages and what it
 * leaves on disk. Bad invocations must exit 2 for usage errors or 1 for input and output problems,
 * without adding anything to the output folder. --help must exit 0, and a good run must write only
 * the database, whose tbl_file table is read back with SQLite.
 */
#include "support/test_environment.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

namespace atelier::test {
namespace {
namespace fs = std::filesystem;

// The tool's path comes from the build through the ATELIER_BUNDLE_TOOL definition.
const fs::path kTool = ATELIER_BUNDLE_TOOL;

struct Refusal {
  const char* name;
  // In these cases, status 2 goes with argument errors and 1 with problems in the folders or files
  // named.
  std::vector<std::string> arguments;  // FOLDER, OUT and EMPTY stand for the case's paths
  int status;
  const char* message;
};

TEST(BundleTool, RefusesBadInputWithAMessageAndLeavesNothingBehind) {
  const Refusal cases[] = {
      {"no arguments", {}, 2, "needs a FOLDER and an OUTPUT.db"},
      {"one argument", {"FOLDER"}, 2, "needs a FOLDER and an OUTPUT.db"},
      {"unknown option", {"FOLDER", "OUT/my.db", "--frobnicate"}, 2, "unknown option --frobnicate"},
      {"option without value", {"FOLDER", "OUT/my.db", "--ts"}, 2, "--ts needs a value"},
      {"timestamp not a number", {"FOLDER", "OUT/my.db", "--ts", "soon"}, 2, "--ts needs a whole number"},
      {"missing folder", {"OUT/nothing-here", "OUT/my.db"}, 1, "not a folder"},
      {"unwritable output", {"FOLDER", "OUT/blocker/my.db"}, 1, "cannot write in"},
      {"output is a folder", {"FOLDER", "OUT"}, 1, "the output is a folder"},
      {"no schema script", {"FOLDER", "OUT/my.db", "--resources", "EMPTY"}, 1, "has no version1.sql"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    // Every case gets its own fresh tree, so one case's leftovers cannot affect the next.
    auto root = freshDirectory("bundle-tool");
    fs::create_directories(root / "web/js");
    std::ofstream(root / "web/index.html") << "<html></html>";
    std::ofstream(root / "web/js/app.js") << "app()";
    fs::create_directories(root / "out");
    fs::create_directories(root / "empty");
    // A file named blocker, so "OUT/blocker/my.db" needs a folder where a file already stands.
    std::ofstream(root / "out/blocker") << "a file where a folder would be";
    std::vector<std::string> arguments;
    for (auto argument : refusal.arguments) {
      // A placeholder at the start of an argument becomes that path, with the rest kept:
      // "OUT/my.db" becomes root/out followed by "/my.db".
      for (auto [token, path] : {std::pair{"FOLDER", root / "web"}, {"OUT", root / "out"}, {"EMPTY", root / "empty"}}) {
        if (argument.starts_with(token)) argument = path.string() + argument.substr(std::string(token).size());
      }
      arguments.push_back(argument);
    }
    // The output folder's names before the run, so anything the failed run added shows as a
    // difference.
    auto before = namesIn(root / "out");
    auto run = runTool(kTool, arguments);
    EXPECT_EQ(run.status, refusal.status) << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_EQ(namesIn(root / "out"), before) << "nothing left behind";
    // The source folder must also stay as it was.
    EXPECT_EQ(namesIn(root / "web"), (std::vector<std::string>{"index.html", "js"}));
  }
}

TEST(BundleTool, HelpExitsZero) {
  auto run = runTool(kTool, {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: atelier-bundle-tool FOLDER OUTPUT.db"), std::string::npos);
}

// Run as the README shows it, without --resources: the schema script is
// found beside the tool's resources, and only the database is written.
TEST(BundleTool, BuildsTheDatabaseWithTheSchemaFoundByItself) {
  auto root = freshDirectory("bundle-tool-ok");
  fs::create_directories(root / "web/data");
  std::ofstream(root / "web/index.html") << "<html></html>";
  std::ofstream(root / "web/data/config.json") << R"({"a":1})";
  // A dot file that the tool skips; with it left out, the web folder holds two files in one
  // subfolder, as the summary line expects.
  std::ofstream(root / "web/.hidden") << "left out";
  fs::create_directories(root / "out");
  auto run = runTool(kTool, {(root / "web").string(), (root / "out/my.db").string(), "--ts=77"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2 files, 1 directories, map ts 77"), std::string::npos) << run.out;
  EXPECT_EQ(namesIn(root / "out"), std::vector<std::string>{"my.db"});
  // Standard error is a file here, so the tool prints no progress line to it.
  EXPECT_EQ(run.err, "") << "no progress line when standard error is no terminal";

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((root / "out/my.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> paths;
  sqlite3_exec(
      db, "SELECT path FROM tbl_file ORDER BY path",
      [](void* out, int, char** values, char**) {
        // Called once for each row; collects the path column into the vector passed as the first
        // argument.
        static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
        return 0;
      },
      &paths, nullptr);
  sqlite3_close(db);
  // The map file the tool writes is stored as a row beside the two web files.
  EXPECT_EQ(paths, (std::vector<std::string>{"data/config.json", "index.html", "ovl-filemap.json"}));
}

}  // namespace
}  // namespace atelier::test
