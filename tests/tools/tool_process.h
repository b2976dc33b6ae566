#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace atelier::test {

// What a tool run in a child process left: its exit status and output.
struct ToolRun {
  int status = -1;  // the exit status; 128 + N when killed by signal N
  std::string out, err;
};

// Runs the program with the arguments and waits for it.
ToolRun runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

}  // namespace atelier::test
