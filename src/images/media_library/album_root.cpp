/*
 * Maps a collection identifier "volumeid:?key=value&..." to a folder on this machine. The query is
 * split and unescaped with GLib. A path value is used as given; a mountpath, uuid or label mount
 * point is joined with the specific path. The result must be absolute, free of ".." parts and an
 * existing directory. systemMountPoint resolves uuid or label through the /dev/disk links and the
 * mount table.
 */
#include "images/media_library/album_root.h"

#include "images/media_library/catalogue_values.h"

#include <gio/gunixmounts.h>
#include <glib.h>

#include <map>

namespace fs = std::filesystem;

namespace atelier {
namespace {

std::map<std::string, std::string> queryOf(const std::string& identifier) {
  std::map<std::string, std::string> values;
  constexpr std::string_view kScheme = "volumeid:?";
  if (!identifier.starts_with(kScheme)) return values;
  // Pairs without '=' are dropped, and a repeated key keeps its last value.
  gchar** pairs = g_strsplit(identifier.c_str() + kScheme.size(), "&", -1);
  for (auto** pair = pairs; *pair; ++pair) {
    std::string text(*pair);
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    gchar* decoded = g_uri_unescape_string(text.c_str() + equals + 1, nullptr);
    if (decoded) values[text.substr(0, equals)] = decoded;
    g_free(decoded);
  }
  g_strfreev(pairs);
  return values;
}

std::optional<fs::path> below(const fs::path& mountPoint, const std::string& specificPath) {
  // Slashes at both ends are trimmed, so "/Pictures/" and "Pictures" give the same child, and "/"
  // gives the mount point itself.
  std::string_view relative = specificPath;
  while (relative.starts_with("/")) relative.remove_prefix(1);
  while (relative.ends_with("/")) relative.remove_suffix(1);
  if (relative.empty()) return mountPoint;
  if (!isPlainRelativePath(relative)) return std::nullopt;
  return mountPoint / relative;
}

}  // namespace

std::optional<fs::path> albumRootFolder(const std::string& identifier, const std::string& specificPath,
                                        const MountLookup& mounts) {
  auto query = queryOf(identifier);
  std::optional<fs::path> folder;
  if (auto path = query.find("path"); path != query.end()) {
    folder = fs::path(path->second);
  } else if (auto mountPath = query.find("mountpath"); mountPath != query.end()) {
    folder = below(mountPath->second, specificPath);
  } else {
    // The first of uuid or label present decides. The loop breaks whether or not a mount point was
    // found, so a label is never tried when a uuid exists.
    for (const char* kind : {"uuid", "label"}) {
      auto value = query.find(kind);
      if (value == query.end() || !mounts) continue;
      if (auto mountPoint = mounts(kind, value->second)) folder = below(*mountPoint, specificPath);
      break;
    }
  }
  if (!folder || !folder->is_absolute()) return std::nullopt;
  for (const auto& part : *folder) {
    // A "path" value skips the relative-path check, so ".." parts are refused here for every form.
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

std::optional<fs::path> systemMountPoint(const std::string& kind, const std::string& value) {
  // Only single names are allowed, so the lookup stays inside the by-kind folder.
  if (value.empty() || value.find('/') != std::string::npos || value == "." || value == "..") return std::nullopt;
  std::error_code ec;
  auto device = fs::canonical(fs::path("/dev/disk") / ("by-" + kind) / value, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> found;
  GList* mounts = g_unix_mounts_get(nullptr);
  for (GList* item = mounts; item; item = item->next) {
    auto* entry = static_cast<GUnixMountEntry*>(item->data);
    // Both sides are canonical paths, so a device link matches its target; the first matching
    // entry wins.
    if (!found && fs::canonical(g_unix_mount_get_device_path(entry), ec) == device && !ec) {
      found = fs::path(g_unix_mount_get_mount_path(entry));
    }
  }
  g_list_free_full(mounts, reinterpret_cast<GDestroyNotify>(g_unix_mount_free));
  return found;
}

}  // namespace atelier
