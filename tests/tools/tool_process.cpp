/*
 * Runs a program with posix_spawn and collects what it left. Standard input reads /dev/null, and
 * standard output and error go to files in a private temporary folder, which are read back and
 * removed after the child is waited for. namesIn lists a folder's entries sorted, and gives an
 * empty list when the folder cannot be read.
 */
#include "tools/tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace atelier::test {
namespace fs = std::filesystem;
namespace {

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ToolRun runTool(const fs::path& program, const std::vector<std::string>& arguments) {
  // mkdtemp replaces the XXXXXX in this writable array with a unique name.
  char pattern[] = "/tmp/tool-run-XXXXXX";
  fs::path scratch = ::mkdtemp(pattern);
  // argv[0] is the program path; the strings outlive the spawn, and the casts only satisfy
  // posix_spawn's char* signature.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ToolRun run;
  // If the spawn fails, status stays -1, and the reads below find no files and give empty text.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by signal 9 reports 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = slurp(scratch / "out");
  run.err = slurp(scratch / "err");
  fs::remove_all(scratch);
  return run;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error code turns a missing or unreadable folder into an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace atelier::test
