/*
 * Supplies folder icons as PNG bytes from the default GTK icon theme at 64 pixels, remembering
 * each result, misses included, in a cache shared by copies of the returned callable. GTK is
 * touched only on the main thread. Callers on other threads post the lookup to the main queue and
 * wait up to two seconds on a promise.
 */
#include "gtk/gtk_folder_icons.h"

#include "core/main_queue.h"
#include "images/cache.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>

namespace atelier::gtk {
namespace {

constexpr int kIconSize = 64;

std::optional<std::string> themeIcon(const std::vector<std::string>& names) {
  std::vector<const char*> list;
  for (const auto& name : names) list.push_back(name.c_str());
  // The theme takes a null-terminated array of names and tries them in order.
  list.push_back(nullptr);
  GtkIconInfo* info =
      gtk_icon_theme_choose_icon(gtk_icon_theme_get_default(), list.data(), kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return std::nullopt;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  std::optional<std::string> png;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr)) png.emplace(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

}  // namespace

FolderIconProvider makeFolderIconProvider() {
  auto cache = std::make_shared<Cache<std::string, std::optional<std::string>>>();
  return [cache](const std::vector<std::string>& names) -> std::optional<std::string> {
    std::string key;
    // Names joined with trailing newlines form the key, so ["a","b"] gives "a\nb\n", which differs
    // from ["ab"]'s "ab\n".
    for (const auto& name : names) key += name + "\n";
    if (auto known = cache->value(key)) return *known;
    std::optional<std::string> png;
    if (MainQueue::isMainThread()) {
      png = themeIcon(names);
    } else {
      // The promise is shared with the posted task, so it stays alive even if this caller has
      // already given up waiting.
      auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
      auto answer = promise->get_future();
      MainQueue::post([promise, names] { promise->set_value(themeIcon(names)); });
      // A timed-out lookup returns empty and is not cached, so a later call asks the theme again.
      if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
      png = answer.get();
    }
    cache->store(key, png);
    return png;
  };
}

}  // namespace atelier::gtk
