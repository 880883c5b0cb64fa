// The window's menu bar and its keyboard shortcuts.
#include "shell/gtk_private.h"
#include "shell/menu_text.h"

namespace tavo::shell {

// Builds the menu bar of the window named in the app's grant from `menu`, replacing an earlier
// one; that window must exist first. Every entry puts its keys into the window's accelerator
// group, and its "activate" signal leads either to quit() or, with the entry's id, through
// menu_chosen() to the handler set with on_menu(). Entries that depend on the history are also
// gathered in m_history_items, from which update_history_items() greys or enables them here and
// whenever the history changes.
bool GtkApp::set_menu(const std::vector<Submenu>& menu, std::string* error) {
  auto* view = static_cast<GtkWebView*>(window(m_config.grant.window));
  if (!view) {
    *error = "no window for the menu";
    return false;
  }
  if (view->m_menubar) gtk_widget_destroy(view->m_menubar);
  // These are plain pointers to entries of the bar just destroyed; update_history_items() must not
  // reach them any more.
  view->m_history_items.clear();
  // Made once per window and reused by each later menu, so the window never gets a second group.
  if (!view->m_accels) {
    view->m_accels = gtk_accel_group_new();
    gtk_window_add_accel_group(view->m_window, view->m_accels);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(sub.label, sub.mnemonic).c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), view->m_accels);
    for (const auto& item : sub.items) {
      if (item.kind == MenuItem::Kind::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label, item.mnemonic).c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      std::vector<std::string> accels = item.accels;
      // Hidden keys are added only further down, so a quit entry that has nothing but hidden keys
      // still gets Ctrl+Q.
      if (item.kind == MenuItem::Kind::quit && accels.empty()) accels.push_back("<Control>q");
      // Two accels and one hidden give shown = 1: index 0 is visible, 1 and 2 are not. With hidden
      // keys alone it is 0.
      const size_t shown = accels.empty() ? 0 : 1;
      accels.insert(accels.end(), item.hidden_accels.begin(), item.hidden_accels.end());
      for (size_t i = 0; i < accels.size(); ++i) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accels[i].c_str(), &key, &mods);
        if (key == 0) {
          gtk_widget_destroy(bar);
          *error = "bad accelerator " + accels[i];
          return false;
        }
        // The first is shown beside the label; the others only work.
        gtk_widget_add_accelerator(entry, "activate", view->m_accels, key, mods,
                                   i < shown ? GTK_ACCEL_VISIBLE : GtkAccelFlags(0));
      }
      // The label would draw "-/-" for keys that are all hidden.
      if (shown == 0) gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(entry))), nullptr);
      if (item.kind == MenuItem::Kind::quit) {
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                           static_cast<GtkApp*>(self)->quit();
                         }),
                         this);
      } else {
        // The entry owns this copy, since `menu` belongs to the caller and may be gone when the
        // entry is chosen.
        auto* id = g_strdup(item.id.c_str());
        g_object_set_data_full(G_OBJECT(entry), "tavo-menu-id", id, g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           auto* chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tavo-menu-id"));
                           static_cast<GtkApp*>(self)->menu_chosen(chosen);
                         }),
                         this);
      }
      // An entry the app disabled is left out, or a history change could enable it.
      if (item.enabled && item.when != MenuItem::When::always) view->m_history_items.emplace_back(entry, item.when);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  view->m_menubar = bar;
  gtk_box_pack_start(GTK_BOX(view->m_box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  update_history_items(*view);
  // The initial size is the page's: make room for the menu bar.
  if (!view->m_restored && !view->m_state.maximized) fit_to_screen(*view);
  return true;
}

}  // namespace tavo::shell
