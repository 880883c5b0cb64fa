// The find bar: a small bar over the top right of the page. Matches are
// highlighted as the user types, case-insensitive and wrapping around;
// Enter or F3 goes to the next, Shift+Enter or Shift+F3 to the previous;
// Esc closes the bar and takes the highlight away.
//
// Ctrl+F is the window's (a menu key), not the page's: the same key finds
// on every page, the Start Page included, and no page can take it away.
#include "shell/gtk_private.h"

namespace tavo::shell {

struct FindBar {
  GtkWebView* view = nullptr;
  WebKitFindController* finder = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* count = nullptr;
  // A search was started and its total not heard yet: found-text of a
  // step only says 1.
  bool counting = false;
};

namespace {

constexpr guint MAX_MATCHES = 1000;
constexpr guint32 OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

const Texts& texts(FindBar& f) { return f.view->m_app.config().texts; }

void show_count(FindBar& f, const std::string& text, bool nothing_found) {
  gtk_label_set_text(GTK_LABEL(f.count), text.c_str());
  // Screen readers speak a notification when it shows: each new result is
  // announced so, without moving the focus from the field.
  if (!text.empty()) atk_object_notify_state_change(gtk_widget_get_accessible(f.count), ATK_STATE_SHOWING, TRUE);
  GtkStyleContext* style = gtk_widget_get_style_context(f.entry);
  if (nothing_found)
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  else
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  test_event(f.view->m_app, "find " + (text.empty() ? std::string("-") : text));
}

// The text with its "{}" replaced by the number.
std::string with_number(std::string text, guint n) {
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, std::to_string(n));
  return text;
}

void search(FindBar& f) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(f.entry));
  if (!*text) {
    f.counting = false;
    webkit_find_controller_search_finish(f.finder);
    show_count(f, "", false);
    return;
  }
  f.counting = true;
  webkit_find_controller_search(f.finder, text, OPTIONS, MAX_MATCHES);
}

void step(FindBar& f, bool forward) {
  if (!gtk_widget_get_visible(f.bar)) return;
  if (!*gtk_entry_get_text(GTK_ENTRY(f.entry))) return;
  // The field changed a moment ago and its search is still to come.
  const char* searched = webkit_find_controller_get_search_text(f.finder);
  if (!searched || g_strcmp0(searched, gtk_entry_get_text(GTK_ENTRY(f.entry))) != 0) return search(f);
  if (forward)
    webkit_find_controller_search_next(f.finder);
  else
    webkit_find_controller_search_previous(f.finder);
}

void close_bar(FindBar& f) {
  f.counting = false;
  webkit_find_controller_search_finish(f.finder);
  gtk_widget_hide(f.bar);
  test_event(f.view->m_app, "find closed");
  if (f.view->m_view) gtk_widget_grab_focus(GTK_WIDGET(f.view->m_view));
}

void on_found(WebKitFindController*, guint matches, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  if (!f.counting) return;
  f.counting = false;
  const Texts& t = texts(f);
  if (matches > MAX_MATCHES)  // the engine says G_MAXUINT
    show_count(f, with_number(t.too_many, MAX_MATCHES), false);
  else
    show_count(f, with_number(matches == 1 ? t.one_match : t.matches, matches), false);
}

void on_not_found(WebKitFindController*, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  f.counting = false;
  show_count(f, texts(f).not_found, true);
}

bool is_enter(guint key) { return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter; }

// In the field: Enter steps, Esc closes. Runs before the entry's own keys.
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  const bool shift = event->state & GDK_SHIFT_MASK;
  if (is_enter(event->keyval)) {
    step(f, !shift);
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Escape) {
    close_bar(f);
    return TRUE;
  }
  return FALSE;
}

// Esc on any of the bar's controls closes it (the field's own comes first).
gboolean on_bar_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape || (event->state & gtk_accelerator_get_default_mod_mask())) return FALSE;
  close_bar(*static_cast<FindBar*>(data));
  return TRUE;
}

// Anywhere in the window while the bar is open: F3 and Shift+F3.
gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& f = *static_cast<FindBar*>(data);
  if (event->keyval != GDK_KEY_F3 || !gtk_widget_get_visible(f.bar)) return FALSE;
  step(f, !(event->state & GDK_SHIFT_MASK));
  return TRUE;
}

GtkWidget* icon_button(const char* icon, const std::string& name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, name.c_str());
  atk_object_set_name(gtk_widget_get_accessible(button), name.c_str());
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

}  // namespace

void attach_find_bar(GtkWebView& view) {
  auto* f = new FindBar;
  f->view = &view;
  // Held by the bar: at the window's end the web view, and with it its
  // controller, may go before the bar lets go of its handlers.
  f->finder = WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view.m_view)));
  const Texts& t = view.m_app.config().texts;

  // The page goes into an overlay, the bar over its top right corner.
  GtkWidget* page = GTK_WIDGET(view.m_view);
  GtkWidget* overlay = gtk_overlay_new();
  g_object_ref(page);
  gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(page)), page);
  gtk_container_add(GTK_CONTAINER(overlay), page);
  g_object_unref(page);
  gtk_box_pack_end(GTK_BOX(view.m_box), overlay, TRUE, TRUE, 0);

  f->bar = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(f->bar), "app-notification");
  gtk_widget_set_halign(f->bar, GTK_ALIGN_END);
  gtk_widget_set_valign(f->bar, GTK_ALIGN_START);
  gtk_widget_set_margin_end(f->bar, 16);
  atk_object_set_name(gtk_widget_get_accessible(f->bar), t.find_bar.c_str());
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  f->entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(f->entry), t.find_field.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(f->entry), 24);
  atk_object_set_name(gtk_widget_get_accessible(f->entry), t.find_field.c_str());
  f->count = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(f->count), 12);
  atk_object_set_role(gtk_widget_get_accessible(f->count), ATK_ROLE_NOTIFICATION);
  // Read out with the field: how many, or that nothing was found.
  atk_object_add_relationship(gtk_widget_get_accessible(f->entry), ATK_RELATION_DESCRIBED_BY,
                              gtk_widget_get_accessible(f->count));
  GtkWidget* previous = icon_button("go-up-symbolic", t.find_previous);
  GtkWidget* next = icon_button("go-down-symbolic", t.find_next);
  GtkWidget* close = icon_button("window-close-symbolic", t.find_close);
  for (GtkWidget* w : {f->entry, f->count, previous, next, close}) gtk_box_pack_start(GTK_BOX(row), w, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(f->bar), row);
  gtk_widget_show_all(f->bar);
  gtk_widget_hide(f->bar);
  gtk_widget_set_no_show_all(f->bar, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), f->bar);

  g_signal_connect_swapped(f->entry, "search-changed", G_CALLBACK(+[](FindBar* bar) { search(*bar); }), f);
  g_signal_connect(f->entry, "key-press-event", G_CALLBACK(on_entry_key), f);
  g_signal_connect(f->bar, "key-press-event", G_CALLBACK(on_bar_key), f);
  g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](FindBar* bar) { step(*bar, false); }), f);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* bar) { step(*bar, true); }), f);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* bar) { close_bar(*bar); }), f);
  g_signal_connect(f->finder, "found-text", G_CALLBACK(on_found), f);
  g_signal_connect(f->finder, "failed-to-find-text", G_CALLBACK(on_not_found), f);
  g_signal_connect(view.m_window, "key-press-event", G_CALLBACK(on_window_key), f);
  // Gone with its widgets.
  g_object_set_data_full(G_OBJECT(f->bar), "tavo-find-bar", f, [](gpointer p) {
    auto* bar = static_cast<FindBar*>(p);
    g_signal_handlers_disconnect_by_data(bar->finder, bar);
    g_object_unref(bar->finder);
    bar->view->m_find = nullptr;
    delete bar;
  });
  view.m_find = f;
}

void GtkWebView::find() {
  if (!m_find || !m_view) return;
  FindBar& f = *m_find;
  const bool was_open = gtk_widget_get_visible(f.bar);
  gtk_widget_show(f.bar);
  gtk_widget_grab_focus(f.entry);  // selects what is in the field
  test_event(m_app, "find opened");
  // Reopened with the last text: highlight its matches again.
  if (!was_open && *gtk_entry_get_text(GTK_ENTRY(f.entry))) search(f);
}

}  // namespace tavo::shell
