// Turns a web-application folder into a bundle database:
//   atelier-bundle-tool FOLDER OUTPUT.db [--resources DIR] [--ts SECONDS]
// Exit status 0 when written, 1 when it could not be (nothing is left
// behind), 2 for a wrong command line.
#include "bundle_builder.h"
#include "core/resources.h"
#include "progress_line.h"
#include "schema_location.h"
#include "tool_arguments.h"

#include <csignal>
#include <cstdio>
#include <exception>

using namespace atelier;
using namespace atelier::tools;

namespace {

// Set by the signal handler and read by the build between files, so Ctrl-C or SIGTERM ends the run
// through the normal failure return, which removes the work folder.
std::atomic<bool> interrupted{false};

void onSignal(int) { interrupted = true; }

constexpr const char* kUsage =
    "Usage: atelier-bundle-tool FOLDER OUTPUT.db [--resources DIR] [--ts SECONDS]\n"
    "Builds the bundle database of a web-application folder: every visible file a row\n"
    "(JSON files deflated), every folder that holds files a directory row, and the file\n"
    "map ovl-filemap.json (MD5, size and time of each file).\n"
    "\n"
    "  --resources DIR  the resources folder holding version1.sql (default: the installed\n"
    "                   resources beside the tool, or the build tree's Resources)\n"
    "  --ts SECONDS     the file map's timestamp (default: the newest file's)\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "Progress goes to standard error when it is a terminal. Exit status: 0 written,\n"
    "1 failed (nothing left behind), 2 wrong command line.\n";

// Prints the problem and a pointer to --help on stderr, then yields the wrong-command-line status.
int usageError(const std::string& message) {
  std::fprintf(stderr, "atelier-bundle-tool: %s\n%s", message.c_str(), "Try 'atelier-bundle-tool --help'.\n");
  return kExitUsage;
}

int run(int argc, char** argv) {
  auto arguments = ToolArguments::parse(argc, argv, {.withValue = {"--resources", "--ts"}, .flags = {"--help"}});
  if (!arguments) return usageError(arguments.error());
  if (arguments->has("--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (arguments->positional.size() != 2) return usageError("needs a FOLDER and an OUTPUT.db");
  // The accepted --ts range ends at 2^53, past which a double can no longer hold every integer.
  auto ts = arguments->number("--ts", 0, int64_t{1} << 53);
  if (!ts) return usageError(ts.error());

  std::optional<std::filesystem::path> given;
  if (auto resources = arguments->value("--resources")) given = *resources;
  auto resources = resourcesWithSchema(given);
  if (!resources) {
    std::fprintf(stderr, "atelier-bundle-tool: %s\n", resources.error().c_str());
    return kExitFailure;
  }
  // Set before the build, because the build's storage needs the schema script found in this
  // folder.
  Resources::setDirectory(*resources);

  // The handlers go in before the build starts; without them an interrupt would end the process at
  // once and leave the hidden work folder behind.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  ProgressLine line(stderr);
  BundleBuild build{.folder = arguments->positional[0], .output = arguments->positional[1], .timestamp = *ts};
  build.interrupted = &interrupted;
  // Progress is wired only when stderr is a terminal, so piped runs do no per-file formatting.
  if (line.enabled()) {
    build.progress = [&line](const BundleBuild::Progress& done) {
      line.show(done.files, done.totalFiles, done.bytes, done.totalBytes);
    };
  }
  auto summary = build.run();
  // Ends the progress line before any error or summary, so that message starts on a line of its
  // own.
  line.finish();
  if (!summary) {
    std::fprintf(stderr, "atelier-bundle-tool: %s\n", summary.error().c_str());
    return kExitFailure;
  }
  std::printf("%zu files, %zu directories, map ts %lld\n", summary->files, summary->directories,
              static_cast<long long>(summary->timestamp));
  return 0;
}

}  // namespace

// Exceptions from parsing, the build or the output end here as a failure status rather than
// terminating the process.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // The work folder has been removed on the way out.
    std::fprintf(stderr, "atelier-bundle-tool: %s\n", error.what());
    return kExitFailure;
  }
}
