/*
 * Finds the Shotwell and digiKam catalogues of the user, both native and Flatpak, plus extras
 * named in ATELIER_PHOTO_LIBRARIES. Every candidate goes through a Collector, which records its
 * database path as watched whether or not the file exists. It then lists only existing files whose
 * source identifier and canonical path are both new, so earlier candidates win over later ones.
 * The settings files read along the way are watched too, so that editing them can trigger a new
 * discovery.
 */
#include "images/media_library/catalogue_discovery.h"

#include "core/logging.h"
#include "core/text_helpers.h"
#include "images/media_library/ini_file.h"

#include <glib.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/Sources/MediaLibrary/CatalogueDiscovery";
constexpr const char* kShotwellId = "org.gnome.Shotwell";
constexpr const char* kDigikamId = "org.kde.digikam";

// A manager installed natively or as a Flatpak: its data and settings folders.
struct Installation {
  fs::path dataHome;
  fs::path configHome;
  std::string idSuffix;    // "" or ".flatpak"
  std::string nameSuffix;  // "" or " (Flatpak)"
};

// Only ASCII letters, digits, "-", "_" and "." of 1 to 200 characters pass, since a profile id
// becomes part of a source identifier and of a default folder path.
bool isSafeIdPart(const std::string& text) {
  return !text.empty() && text.size() <= 200 &&
         std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

class Collector {
 public:
  explicit Collector(Discovery& discovery) : discovery_(discovery) {}

  // Adds the catalogue when its file exists and is not listed yet.
  void add(CatalogueLocation location) {
    // This is recorded before the existence check, so a catalogue that appears later is still
    // noticed.
    discovery_.watched.push_back(location.database);
    std::error_code ec;
    if (!fs::is_regular_file(location.database, ec)) return;
    auto& list = discovery_.catalogues;
    // weakly_canonical resolves symlinks, so two paths to one file count once.
    auto canonical = fs::weakly_canonical(location.database, ec);
    for (const auto& known : list) {
      if (known.sourceIdentifier == location.sourceIdentifier) return;
      if (fs::weakly_canonical(known.database, ec) == canonical) return;
    }
    list.push_back(std::move(location));
  }
  bool taken(const std::string& sourceIdentifier) const {
    return std::any_of(discovery_.catalogues.begin(), discovery_.catalogues.end(),
                       [&](const auto& known) { return known.sourceIdentifier == sourceIdentifier; });
  }
  void watch(fs::path file) { discovery_.watched.push_back(std::move(file)); }

 private:
  Discovery& discovery_;
};

CatalogueLocation shotwell(std::string id, fs::path database, std::string name) {
  return {std::move(id), PhotoManager::shotwell, std::move(database), std::move(name), "shotwell"};
}

CatalogueLocation digikam(std::string id, fs::path database, std::string name) {
  return {std::move(id), PhotoManager::digikam, std::move(database), std::move(name), "digikam"};
}

// A digiKam database setting: the folder holding digikam4.db, or the file.
fs::path digikamDatabase(const fs::path& setting) {
  std::error_code ec;
  // A setting that names digikam4.db, or any existing regular file, is used as it is; anything
  // else is taken as a folder.
  if (setting.filename() == "digikam4.db" || fs::is_regular_file(setting, ec)) return setting;
  return setting / "digikam4.db";
}

void addShotwell(Collector& collector, const Installation& at) {
  // The default catalogue is tried before the profiles, so it keeps the plain identifier.
  collector.add(shotwell(kShotwellId + at.idSuffix, at.dataHome / "shotwell/data/photo.db", "Shotwell" + at.nameSuffix));
  auto profiles = at.configHome / "shotwell/profiles.ini";
  collector.watch(profiles);
  auto ini = IniFile::read(profiles);
  if (!ini) return;
  for (const auto& id : ini->groups()) {
    if (!isSafeIdPart(id)) {
      logError(kSource, "discoverCatalogues(paths:)", "Skipping Shotwell profile with unusable id " + logText(id, 200));
      continue;
    }
    auto dataDir = ini->value(id, "DataDir");
    // An absent or empty DataDir means the default folder profiles/<id>. A relative DataDir is
    // skipped on the next line.
    fs::path folder = dataDir && !dataDir->empty() ? fs::path(*dataDir) : at.dataHome / "shotwell/profiles" / id;
    if (!folder.is_absolute()) continue;
    auto label = ini->value(id, "Name").value_or(id);
    // Example: profile "work" gives "org.gnome.Shotwell.profile-work", or
    // "org.gnome.Shotwell.profile-work.flatpak" for the Flatpak.
    collector.add(shotwell(std::string(kShotwellId) + ".profile-" + id + at.idSuffix, folder / "data/photo.db",
                           "Shotwell" + at.nameSuffix + " – " + label));
  }
}

void addDigikam(Collector& collector, const Installation& at, const fs::path& home) {
  auto rc = at.configHome / "digikamrc";
  collector.watch(rc);
  auto ini = IniFile::read(rc);
  if (!ini) return;
  // Only SQLite catalogues are read; a missing type counts as "", so it is skipped.
  if (ini->value("Database Settings", "Database Type").value_or("") != "QSQLITE") return;
  auto setting = ini->value("Database Settings", "Database Name").value_or("");
  // "$HOME/Pictures" becomes the home folder followed by "/Pictures"; substr(5) drops the five
  // characters of "$HOME".
  if (setting.starts_with("$HOME")) setting = home.string() + setting.substr(5);
  if (setting.empty() || !fs::path(setting).is_absolute()) return;
  auto database = digikamDatabase(setting);
  // The file is watched even when it does not exist yet.
  collector.watch(database);
  collector.add(digikam(kDigikamId + at.idSuffix, database, "digiKam" + at.nameSuffix));
}

// "shotwell:PATH;digikam:PATH": ids named after the manager, numbered when taken.
void addExtras(Collector& collector, const std::string& variable) {
  // Every entry counts, ignored ones included, so each extra's number follows its place in the
  // variable. Example: with native Shotwell listed, "digikam:/a;shotwell:/b" gives
  // "org.gnome.Shotwell.extra-2".
  int position = 0;
  gchar** parts = g_strsplit(variable.c_str(), ";", -1);
  for (auto** part = parts; *part; ++part) {
    ++position;
    std::string entry(trimmedBlanks(*part));
    auto colon = entry.find(':');
    if (colon == std::string::npos) continue;
    auto kind = entry.substr(0, colon);
    fs::path path = entry.substr(colon + 1);
    if (!path.is_absolute()) {
      logError(kSource, "discoverCatalogues(paths:)", "Ignoring photo library that is not an absolute path: " + logText(entry, 400));
      continue;
    }
    bool isShotwell = kind == "shotwell";
    if (!isShotwell && kind != "digikam") continue;
    std::string id = isShotwell ? kShotwellId : kDigikamId;
    // Only listed catalogues take an identifier; a path whose file is missing leaves its
    // identifier free.
    if (collector.taken(id)) id += ".extra-" + std::to_string(position);
    std::string name = isShotwell ? "Shotwell" : "digiKam";
    if (isShotwell) {
      collector.add(shotwell(id, path, name));
    } else {
      auto database = digikamDatabase(path);
      collector.add(digikam(id, database, name));
    }
  }
  g_strfreev(parts);
}

}  // namespace

DiscoveryPaths DiscoveryPaths::fromEnvironment(bool testingMode) {
  DiscoveryPaths paths;
  paths.home = g_get_home_dir();
  paths.dataHome = g_get_user_data_dir();
  paths.configHome = g_get_user_config_dir();
  paths.testingMode = testingMode;
  // An unset variable means no extras; a set but empty one is kept as an empty string and yields
  // no entries.
  if (const char* extra = g_getenv("ATELIER_PHOTO_LIBRARIES")) paths.extraLibraries = extra;
  return paths;
}

Discovery discoverCatalogues(const DiscoveryPaths& paths) {
  Discovery discovery;
  Collector collector(discovery);
  // Testing mode skips every installed manager.
  if (!paths.testingMode) {
    Installation native{paths.dataHome, paths.configHome, "", ""};
    auto flatpak = [&](const char* appId) {
      auto root = paths.home / ".var/app" / appId;
      return Installation{root / "data", root / "config", ".flatpak", " (Flatpak)"};
    };
    // This order decides which copy wins on duplicates: native Shotwell, Flatpak Shotwell, native
    // digiKam, Flatpak digiKam, then the extras.
    addShotwell(collector, native);
    addShotwell(collector, flatpak(kShotwellId));
    addDigikam(collector, native, paths.home);
    addDigikam(collector, flatpak(kDigikamId), paths.home);
  }
  if (paths.extraLibraries) addExtras(collector, *paths.extraLibraries);
  return discovery;
}

}  // namespace atelier
