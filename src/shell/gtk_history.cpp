// Back and forward: Alt+Left/Alt+Right through the menu's keys, the mouse's
// back and forward buttons, and the menu entries greyed while there is no
// step their way. A step is an ordinary navigation for the gate: it judges
// it like any other.
#include "shell/gtk_private.h"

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

// Only towards a page the window may show; the gate then judges the step
// itself as it judges every navigation.
bool may_step_to(GtkWebView& view, WebKitBackForwardListItem* item) {
  if (!item) return false;
  const char* uri = webkit_back_forward_list_item_get_uri(item);
  return !view.m_spec.may_show || view.m_spec.may_show(uri ? uri : "");
}

}  // namespace

void GtkWebView::go_back() {
  if (m_view && may_step_to(*this, webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(m_view))))
    webkit_web_view_go_back(m_view);
}

void GtkWebView::go_forward() {
  if (m_view &&
      may_step_to(*this, webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(m_view))))
    webkit_web_view_go_forward(m_view);
}

void update_history_items(GtkWebView& view) {
  if (!view.m_view) return;
  const bool back = webkit_web_view_can_go_back(view.m_view), forward = webkit_web_view_can_go_forward(view.m_view);
  for (auto& [entry, when] : view.m_history_items)
    gtk_widget_set_sensitive(entry, when == MenuItem::When::can_go_back      ? back
                                    : when == MenuItem::When::can_go_forward ? forward
                                                                             : view.m_page_loading);
}

void connect_history(GtkWebView& view) {
  gtk_widget_add_events(GTK_WIDGET(view.m_view), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view.m_view, "button-press-event", G_CALLBACK(on_button_press), &view);
  g_signal_connect(webkit_web_view_get_back_forward_list(view.m_view), "changed", G_CALLBACK(on_history_changed),
                   &view);
}

}  // namespace tavo::shell
