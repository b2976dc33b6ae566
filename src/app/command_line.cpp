/*
 * Turns the process arguments into a CommandLine, and supplies the help text, the version text and
 * the resources-directory check that main() prints. parse walks the arguments after the program
 * name once, matching each against the known options. Options that take a value go through
 * valueOf, which accepts "--name=VALUE" and "--name VALUE" and moves the index past a separate
 * value. The first error stops parsing with a message, and later arguments are not read.
 */
#include "app/command_line.h"

#include "core/app_info.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace atelier {
namespace {

// "--name VALUE" or "--name=VALUE"; advances past the value.
std::optional<std::string_view> valueOf(const std::vector<std::string_view>& arguments, size_t& index,
                                        std::string_view name) {
  std::string_view argument = arguments[index];
  // The '=' form returns the text after '=', so "--resources=" yields an empty value, which parse
  // then rejects.
  if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
    return argument.substr(name.size() + 1);
  }
  // In the separate form, the next argument is taken whatever it is. For example, "--screenshot
  // --dev" sets the screenshot path to "--dev".
  if (index + 1 >= arguments.size()) return std::nullopt;
  return arguments[++index];
}

std::optional<double> secondsFrom(std::string_view text) {
  double seconds = 0;
  // std::from_chars ignores the locale and must consume the whole text, so "1.5" passes and "5s"
  // fails. It also parses "inf" and "nan", which the isfinite check rejects. The accepted range is
  // 0 to 86400 seconds.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 24 * 3600) {
    return std::nullopt;
  }
  return seconds;
}

// "--dev" alone: the bundled web app; "--dev=http://..." a development
// server; "--dev=FOLDER" a folder.
std::expected<DevelopmentSource, std::string> developmentSource(std::string_view argument) {
  if (argument == "--dev") return DevelopmentSource{};
  auto value = argument.substr(std::string_view("--dev=").size());
  if (value.empty()) return std::unexpected(std::string("--dev= needs a folder or an http:// address"));
  if (value.starts_with("http://") || value.starts_with("https://")) {
    return DevelopmentSource{DevelopmentSource::Kind::url, std::string(value)};
  }
  if (value.find("://") != std::string_view::npos) {
    return std::unexpected("--dev takes a folder or an http:// or https:// address, not " + std::string(value));
  }
  return DevelopmentSource{DevelopmentSource::Kind::folder, std::string(value)};
}

// What the launcher and the file manager hand over: one project file.
bool isProjectFileName(std::string_view argument) {
  constexpr std::string_view kExtension = ".prj";
  // A bare ".prj" is not long enough to be a project file.
  if (argument.size() <= kExtension.size()) return false;
  auto tail = argument.substr(argument.size() - kExtension.size());
  // Only the argument's characters are lowercased before comparing with the lowercase extension,
  // so "Photo.PRJ" matches.
  return std::ranges::equal(tail, kExtension, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

std::expected<CommandLine, std::string> CommandLine::parse(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  // The loop starts at 1 to skip the program name.
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // is() matches the exact name or the name followed by '='; "--resourcesX" matches neither and
    // falls through to "unknown option".
    auto is = [&](std::string_view name) {
      return argument == name || (argument.starts_with(name) && argument.size() > name.size() &&
                                  argument[name.size()] == '=');
    };
    // "testing" has no dashes, so it is checked here before the positional-file branch could take
    // it.
    if (argument == "testing") {
      line.testing = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--dev" || argument.starts_with("--dev=")) {
      auto source = developmentSource(argument);
      if (!source) return std::unexpected(source.error());
      line.development = *source;
    } else if (argument == "--print-load-time") {
      line.printLoadTime = true;
    } else if (argument == "--ask-photo-libraries") {
      line.askPhotoLibraries = true;
    } else if (is("--resources") || is("--screenshot") || is("--request-quit-after")) {
      // With no '=', find returns npos and substr keeps the whole argument, so name is always the
      // bare option.
      std::string_view name = argument.substr(0, argument.find('='));
      auto value = valueOf(arguments, i, name);
      if (!value || value->empty()) return std::unexpected("the option " + std::string(name) + " needs a value");
      if (name == "--resources") line.resources = std::filesystem::path(*value);
      if (name == "--screenshot") line.screenshot = std::filesystem::path(*value);
      if (name == "--request-quit-after") {
        // An invalid or out-of-range number, such as "-1" or "90000", ends parsing with this
        // message.
        line.requestQuitAfter = secondsFrom(*value);
        if (!line.requestQuitAfter) return std::unexpected("--request-quit-after needs a number of seconds");
      }
    } else if (argument.starts_with("-")) {
      return std::unexpected("unknown option " + std::string(argument));
    } else if (!line.file && isProjectFileName(argument)) {
      line.file = std::filesystem::path(argument);
    } else {
      return std::unexpected("unexpected argument " + std::string(argument));
    }
  }
  return line;
}

std::expected<CommandLine, std::string> CommandLine::parse(int argc, char** argv) {
  // argv[0] is part of the vector, and parse skips it. Values are copied into strings and paths,
  // so the result does not refer to argv.
  return parse(std::vector<std::string_view>(argv, argv + argc));
}

std::string usageText() {
  return "Usage: atelier [OPTION...] [testing] [FILE.prj]\n"
         "Runs the photo-product editor in its window. A second start brings the running window to the front;\n"
         "a project file given to it is opened there.\n"
         "\n"
         "  --resources DIR               the resources directory (also ATELIER_RESOURCES)\n"
         "  --screenshot FILE             write a PNG of the window once the page has painted, then quit\n"
         "  --print-load-time             print the time from start to the page's load-finished event\n"
         "                                (and, with --screenshot, to its first paint)\n"
         "  --request-quit-after SECONDS  after the page loaded, ask to quit as Ctrl+Q would\n"
         "  --ask-photo-libraries         ask again whether Shotwell's and digiKam's albums may be shown\n"
         "  --dev[=FOLDER|=URL]           development mode: the inspector (Ctrl+Shift+I), reload (Ctrl+R),\n"
         "                                the page's console on standard error; the editor from FOLDER\n"
         "                                (reloaded when a file changes) or from a development server\n"
         "  testing                       testing mode: fresh stores, sample pictures, its own instance\n"
         "  -h, --help                    show this help and exit\n"
         "  --version                     show the version and build number and exit\n";
}

std::string versionText() {
  return AppInfo::displayName() + " " + AppInfo::shortVersion() + " (build " + AppInfo::buildNumber() + ")";
}

std::optional<std::string> resourcesProblem(const std::filesystem::path& directory) {
  std::error_code ec;
  // The error_code overloads make an unreadable path count as missing instead of throwing. The
  // directory is checked before Info.json.
  if (!std::filesystem::is_directory(directory, ec)) return "no resources directory at " + directory.string();
  if (!std::filesystem::is_regular_file(directory / "Info.json", ec)) {
    return "the resources directory " + directory.string() + " has no Info.json";
  }
  return std::nullopt;
}

}  // namespace atelier
