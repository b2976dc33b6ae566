/*
 * Finds the application's resources directory and answers lookups under it. The directory is
 * resolved at first use and cached; setDirectory replaces it and drops the cached Info.json and
 * Localizable.json so they are read again from the new place. The test directory is kept apart, an
 * explicit setting winning over the environment. All state sits behind one mutex, and info()
 * returns a reference into the cache.
 */
#include "core/resources.h"

#include "core/json_file.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

// The build sets it from the install layout; builds that do not install use the usual one.
#ifndef ATELIER_DATA_FROM_BINDIR
#define ATELIER_DATA_FROM_BINDIR "../share"
#endif

namespace atelier {
namespace fs = std::filesystem;
namespace {

struct ResourceState {
  std::mutex mutex;
  std::optional<fs::path> directory;
  std::optional<fs::path> testDirectory;
  std::optional<nlohmann::json> info;
  std::optional<nlohmann::json> strings;
};

ResourceState& state() {
  static auto* s = new ResourceState;
  return *s;
}

// For an executable at /usr/bin/atelier with the default layout, installed is /usr/share/atelier,
// used only when /usr/bin/Resources does not exist. An unreadable /proc/self/exe falls back to
// Resources in the working directory.
fs::path defaultDirectory() {
  if (const char* env = std::getenv("ATELIER_RESOURCES"); env && *env) return env;
  std::error_code ec;
  auto executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec) / "Resources";
  auto beside = executable.parent_path() / "Resources";
  // An installed copy keeps them in the prefix's data folder under its own
  // name (bin/NAME finds share/NAME), so a branded build's renamed binary does too.
  auto installed = (executable.parent_path() / ATELIER_DATA_FROM_BINDIR / executable.filename()).lexically_normal();
  if (!fs::exists(beside, ec) && fs::is_directory(installed, ec)) return installed;
  return beside;
}

// Read once per slot, with the caller holding the mutex. A file that yields nothing, or anything
// but an object, caches an empty object, and it is not read again until setDirectory clears the
// slot.
const nlohmann::json& cachedJSON(std::optional<nlohmann::json>& slot, const fs::path& file) {
  if (!slot) {
    auto parsed = readJSONFile(file);
    slot = (parsed && parsed->is_object()) ? std::move(*parsed) : nlohmann::json::object();
  }
  return *slot;
}

}  // namespace

// The first occurrence wins, and "--resources" with no value after it is ignored; with no option
// the directory is resolved at first use.
void Resources::configure(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--resources" && i + 1 < argc) {
      setDirectory(argv[i + 1]);
      return;
    }
    if (argument.starts_with("--resources=")) {
      setDirectory(std::string(argument.substr(std::strlen("--resources="))));
      return;
    }
  }
}

void Resources::setDirectory(const fs::path& directory) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Made absolute so a later change of working directory does not move it.
  s.directory = fs::absolute(directory);
  s.info.reset();
  s.strings.reset();
}

fs::path Resources::directory() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.directory) s.directory = defaultDirectory();
  return *s.directory;
}

// Empty parts are skipped: ("index", "html", "www") gives DIR/www/index.html, and ("README", "",
// "") gives DIR/README.
static std::optional<fs::path> resourceIn(fs::path file, std::string_view name, std::string_view extension,
                                   std::string_view subdirectory) {
  if (!subdirectory.empty()) file /= std::string(subdirectory);
  std::string leaf(name);
  if (!extension.empty()) {
    leaf += ".";
    leaf += extension;
  }
  file /= leaf;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::optional<fs::path> Resources::urlForResource(std::string_view name, std::string_view extension,
                                                  std::string_view subdirectory) {
  return resourceIn(directory(), name, extension, subdirectory);
}

void Resources::setTestDirectory(const fs::path& directory) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.testDirectory = directory;
}

// The environment is read again on every call, never cached.
std::optional<fs::path> Resources::testDirectory() {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.testDirectory) return s.testDirectory;
  }
  const char* env = std::getenv("ATELIER_TEST_RESOURCES");
  if (!env || !*env) return std::nullopt;
  return fs::path(env);
}

std::optional<fs::path> Resources::urlForTestResource(std::string_view name, std::string_view extension,
                                                      std::string_view subdirectory) {
  auto root = testDirectory();
  if (!root) return std::nullopt;
  return resourceIn(*root, name, extension, subdirectory);
}

const nlohmann::json& Resources::info() {
  // Resolved before locking, since directory() takes the same mutex.
  auto root = directory();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return cachedJSON(s.info, root / "Info.json");
}

std::optional<std::string> Resources::infoString(std::string_view key) {
  const auto& dictionary = info();
  auto found = dictionary.find(key);
  if (found == dictionary.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string Resources::localizedString(std::string_view key) {
  auto root = directory();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto& table = cachedJSON(s.strings, root / "Localizable.json");
  auto found = table.find(key);
  if (found == table.end() || !found->is_string()) return std::string(key);
  return found->get<std::string>();
}

// Each "%@" in turn takes the next value, and the search goes on after the inserted value, so a
// value holding "%@" is never replaced. "%@ of %@" with {"3", "5"} gives "3 of 5"; extra values
// are ignored and extra placeholders stay.
std::string Resources::localizedString(std::string_view key, std::initializer_list<std::string> values) {
  auto text = localizedString(key);
  size_t at = 0;
  for (const auto& value : values) {
    at = text.find("%@", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

}  // namespace atelier
