#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atelier {

// Development mode: the editor from the bundled web app, from a folder on
// disk or from a development server's address, with the inspector and reload.
struct DevelopmentSource {
  enum class Kind { bundled, folder, url };
  Kind kind = Kind::bundled;
  std::string location;  // the folder or the address; empty for the bundled web app
  bool operator==(const DevelopmentSource&) const = default;
};

// What the process was asked to do on its command line. Read once in main(),
// before anything else; any thread.
struct CommandLine {
  std::optional<std::filesystem::path> resources;
  std::optional<std::filesystem::path> screenshot;
  std::optional<double> requestQuitAfter;  // a scripted Ctrl+Q, for headless runs
  bool printLoadTime = false;
  bool askPhotoLibraries = false;  // forget the answer about the photo managers' albums: ask again
  bool testing = false;  // the exact argument "testing"
  // "--dev", "--dev=FOLDER" or "--dev=URL": always one token, so it never takes the next argument.
  std::optional<DevelopmentSource> development;
  bool help = false;
  bool version = false;

  // A project file to open (one positional argument ending in ".prj", any case).
  std::optional<std::filesystem::path> file;

  // An unknown option, a missing or malformed value: the message says which.
  static std::expected<CommandLine, std::string> parse(const std::vector<std::string_view>& arguments);
  static std::expected<CommandLine, std::string> parse(int argc, char** argv);
};

// The text of --help.
std::string usageText();
// "Atelier 1.0.0 (build 1)", from the information dictionary.
std::string versionText();
// Why the resources directory cannot be used, when it cannot.
std::optional<std::string> resourcesProblem(const std::filesystem::path& directory);

}  // namespace atelier
