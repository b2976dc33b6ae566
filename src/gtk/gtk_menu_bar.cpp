/*
 * Mirrors a platform menu tree as a GTK menu bar. fill walks each menu and calls render, which
 * makes a menu item per entry with its shortcuts and either a submenu or an activate handler. Each
 * non-separator item gets an Entry tying the widget, item and owner together. Entries are
 * referenced by signal handlers and by the item's onChange and the menu's onUpdate callbacks.
 * refresh copies title and sensitivity, asking the first responder for a target. The destructor
 * clears those callbacks and disconnects handlers before destroying the widgets, since the Entry
 * objects are freed with the bar.
 */
#include "gtk/gtk_menu_bar.h"

namespace atelier::gtk {
namespace {

// The key equivalent as a GDK key and modifiers. The command key becomes
// Ctrl, as Linux applications use it; an upper-case letter implies Shift.
std::pair<guint, GdkModifierType> accelerator(const std::string& key, uint64_t mask) {
  // An empty or invalid UTF-8 key gives keyval 0, which render treats as no shortcut.
  if (key.empty() || !g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr)) return {0, {}};
  gunichar character = g_utf8_get_char(key.c_str());
  int modifiers = 0;
  if (mask & (platform::modifier::command | platform::modifier::control)) modifiers |= GDK_CONTROL_MASK;
  if (mask & platform::modifier::option) modifiers |= GDK_MOD1_MASK;
  // For example, key "N" with command gives Ctrl+Shift+n: Shift comes from the upper case, and the
  // keyval is lowered below.
  if ((mask & platform::modifier::shift) || g_unichar_isupper(character)) modifiers |= GDK_SHIFT_MASK;
  guint keyval = 0;
  switch (character) {
    case '\r': keyval = GDK_KEY_Return; break;
    case '\t': keyval = GDK_KEY_Tab; break;
    case 0x1b: keyval = GDK_KEY_Escape; break;
    case 0x08: keyval = GDK_KEY_BackSpace; break;
    case 0x7f: keyval = GDK_KEY_Delete; break;
    // GTK accelerators match the lower-case keyval, with Shift carried as a modifier.
    default: keyval = gdk_keyval_to_lower(gdk_unicode_to_keyval(character));
  }
  return {keyval, static_cast<GdkModifierType>(modifiers)};
}

// The standard entries about hiding applications: a macOS notion, left out here.
bool leftOut(const platform::MenuItem& item) {
  using platform::MenuAction;
  auto action = item.action();
  return action == MenuAction::hide || action == MenuAction::hideOtherApplications ||
         action == MenuAction::unhideAllApplications;
}

}  // namespace

struct GtkMenuBar::Entry {
  GtkMenuBar* owner;
  std::shared_ptr<platform::MenuItem> item;
  GtkWidget* widget;
};

GtkMenuBar::GtkMenuBar(std::shared_ptr<platform::Menu> menu, platform::MenuResponder* firstResponder,
                       GtkAccelGroup* accelerators)
    : menu_(std::move(menu)), firstResponder_(firstResponder), accelerators_(accelerators) {
  bar_ = gtk_menu_bar_new();
  g_object_ref_sink(bar_);
  fill(bar_, menu_);
}

GtkMenuBar::~GtkMenuBar() {
  for (auto& entry : entries_) {
    entry->item->onChange = nullptr;
    g_signal_handlers_disconnect_by_data(entry->widget, entry.get());
  }
  for (auto& menu : menus_) menu->onUpdate = nullptr;
  gtk_widget_destroy(bar_);
  g_object_unref(bar_);
}

void GtkMenuBar::fill(GtkWidget* shell, const std::shared_ptr<platform::Menu>& menu) {
  menus_.push_back(menu);
  std::vector<Entry*> own;
  // Separators only between entries: those around left-out entries collapse.
  bool separatorDue = false, anyShown = false;
  for (const auto& item : menu->items()) {
    if (leftOut(*item)) continue;
    if (item->isSeparator()) {
      separatorDue = anyShown;
      continue;
    }
    if (separatorDue) gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
    separatorDue = false;
    anyShown = true;
    Entry* entry = nullptr;
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), render(item, entry));
    if (entry) own.push_back(entry);
  }
  // Revalidating a menu refreshes its own entries.
  menu->onUpdate = [this, own] {
    for (Entry* entry : own) refresh(*entry);
  };
}

GtkWidget* GtkMenuBar::render(const std::shared_ptr<platform::MenuItem>& item, Entry*& entry) {
  if (item->isSeparator()) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item->title().c_str());
  // Entries stay in entries_ for the bar's lifetime, so the raw pointers in signal data and
  // callbacks remain valid until the destructor.
  entries_.push_back(std::make_unique<Entry>(Entry{this, item, widget}));
  entry = entries_.back().get();

  auto [keyval, modifiers] = accelerator(item->keyEquivalent(), item->keyEquivalentModifierMask());
  if (keyval) gtk_widget_add_accelerator(widget, "activate", accelerators_, keyval, modifiers, GTK_ACCEL_VISIBLE);
  // Zooming in: "+" needs Shift on most keyboards; the unshifted "=" key and the keypad's answer too.
  if (keyval == GDK_KEY_plus) {
    for (guint also : {GDK_KEY_equal, GDK_KEY_KP_Add}) {
      gtk_widget_add_accelerator(widget, "activate", accelerators_, also, modifiers, GTK_ACCEL_VISIBLE);
    }
  } else if (keyval == GDK_KEY_minus) {
    gtk_widget_add_accelerator(widget, "activate", accelerators_, GDK_KEY_KP_Subtract, modifiers, GTK_ACCEL_VISIBLE);
  }

  if (const auto& submenu = item->submenu()) {
    GtkWidget* shell = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), shell);
    // Just before the submenu shows, its entries are refreshed.
    g_signal_connect(shell, "show", G_CALLBACK(+[](GtkWidget*, Entry* self) {
                       const auto& shown = self->item->submenu();
                       if (shown && shown->delegate) shown->delegate->menuNeedsUpdate(*shown);
                     }),
                     entry);
    fill(shell, submenu);
  } else {
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, Entry* self) {
                       auto action = self->item->action();
                       if (action == platform::MenuAction::none) return;
                       // The first responder chooses which responder handles the action; if none
                       // does, choosing the entry does nothing.
                       if (auto* target = self->owner->firstResponder_->target(action)) target->perform(action, *self->item);
                     }),
                     entry);
  }
  // Later changes to the item relabel the widget and re-evaluate its sensitivity.
  item->onChange = [this, changed = entry] { refresh(*changed); };
  refresh(*entry);
  return widget;
}

void GtkMenuBar::refresh(Entry& entry) {
  const gchar* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(entry.widget));
  // The label is set only when it differs from what is shown.
  if (!shown || entry.item->title() != shown) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(entry.widget), entry.item->title().c_str());
  }
  gtk_widget_set_sensitive(entry.widget, sensitive(*entry.item));
}

bool GtkMenuBar::sensitive(const platform::MenuItem& item) const {
  // Entries with submenus stay enabled so they can always open.
  if (item.submenu()) return true;
  return item.action() != platform::MenuAction::none && firstResponder_->target(item.action());
}

}  // namespace atelier::gtk
