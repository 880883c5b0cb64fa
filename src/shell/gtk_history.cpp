// Back and forward: Alt+Left/Alt+Right through the menu's keys, the mouse's
// back and forward buttons, and the menu entries greyed while there is no
// step their way. A step is an ordinary navigation for the gate: it judges
// it like any other.
#include "shell/gtk_private.h"
#include "shell/history_steps.h"

namespace tavo::shell {
namespace {

// X11 numbers the extra buttons of a mouse's side 8 (back) and 9 (forward).
constexpr guint BUTTON_BACK = 8;
constexpr guint BUTTON_FORWARD = 9;

// WebKit does nothing with these buttons itself; handlers run before its own.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == BUTTON_BACK) {
    view.go_back();
    return TRUE;
  }
  if (event->button == BUTTON_FORWARD) {
    view.go_forward();
    return TRUE;
  }
  return FALSE;
}

// The list has changed (a load, pushState, a step): the only moment the
// engine's answers are right; notify::uri comes before the list is updated.
void on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
  update_history_items(*static_cast<GtkWebView*>(data));
}

}  // namespace

namespace {

// The address of a history entry, none without one.
StepTarget target_of(WebKitBackForwardListItem* item) {
  if (!item) return std::nullopt;
  const char* uri = webkit_back_forward_list_item_get_uri(item);
  return std::string(uri ? uri : "");
}

HistoryView history_of(WebKitWebView* wv, bool page_loading) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(wv);
  return {target_of(webkit_back_forward_list_get_back_item(list)),
          target_of(webkit_back_forward_list_get_forward_item(list)), page_loading};
}

}  // namespace

void GtkWebView::go_back() {
  if (m_view && may_step_to(history_of(m_view, m_page_loading).back, m_options.may_show)) webkit_web_view_go_back(m_view);
}

void GtkWebView::go_forward() {
  if (m_view && may_step_to(history_of(m_view, m_page_loading).forward, m_options.may_show))
    webkit_web_view_go_forward(m_view);
}

void update_history_items(GtkWebView& view) {
  if (!view.m_view) return;
  const HistoryView history = history_of(view.m_view, view.m_page_loading);
  for (auto& [entry, when] : view.m_history_items)
    gtk_widget_set_sensitive(entry, history_entry_enabled(when, history, view.m_options.may_show));
}

void connect_history(GtkWebView& view) {
  gtk_widget_add_events(GTK_WIDGET(view.m_view), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view.m_view, "button-press-event", G_CALLBACK(on_button_press), &view);
  g_signal_connect(webkit_web_view_get_back_forward_list(view.m_view), "changed", G_CALLBACK(on_history_changed),
                   &view);
}

}  // namespace tavo::shell
