// Loads the user can see and stop, and what the window shows when one of its
// own pages fails: a thin progress line over the page's top once a load
// takes longer than a second, a time limit for a load that gets no answer
// at all, the app's failure page under the failed address, and the tries
// again while that page shows (when the network comes back, when the
// machine wakes up, after growing pauses while the window can be seen).
// What kind of failure it was and when to try again is load_failure.h's.
#include "shell/gtk_private.h"

namespace tavo::shell {

struct Loading {
  GtkWebView* view = nullptr;
  GtkWidget* line = nullptr;
  guint show_line = 0;  // shows the line once the load takes a while
  guint stall = 0;      // ends a load that got no answer
  // The time limit stopped the load, which then fails as cancelled.
  bool stalled = false;
  // The address whose certificate was refused, until its load has failed.
  std::string untrusted_uri;
  // The failure page that shows, if any, and the tries made for it.
  std::optional<std::string> failed_uri;
  LoadFailureKind failed_kind = LoadFailureKind::other;
  unsigned attempt = 0;
  guint retry = 0;
  bool retrying = false;          // the next load is a try of ours
  bool failure_page_next = false;  // the next load is the failure page's
  // Watched from the first failure page on: a start that never fails
  // never asks the network monitor or the system bus.
  GNetworkMonitor* monitor = nullptr;
  GDBusConnection* system_bus = nullptr;
  guint sleep_watch = 0;
  GCancellable* cancel = g_cancellable_new();
};

namespace {

void clear_source(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

void hide_line(Loading& l) {
  clear_source(l.show_line);
  gtk_widget_hide(l.line);
}

bool can_be_seen(const Loading& l) {
  GtkWindow* window = l.view->m_window;
  if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return !gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

void try_again(Loading& l);
gboolean on_retry_pause(gpointer data);

void arm_retry(Loading& l) {
  clear_source(l.retry);
  if (!l.failed_uri || !retries_by_itself(l.failed_kind)) return;
  const int pause = retry_pause(l.view->m_options.retry_pauses, l.attempt);
  if (pause > 0) l.retry = g_timeout_add_seconds(static_cast<guint>(pause), on_retry_pause, &l);
}

gboolean on_retry_pause(gpointer data) {
  auto& l = *static_cast<Loading*>(data);
  l.retry = 0;
  if (can_be_seen(l))
    try_again(l);
  else
    arm_retry(l);  // the same pause again, until it can be seen
  return G_SOURCE_REMOVE;
}

gboolean on_slow_load(gpointer data) {
  auto& l = *static_cast<Loading*>(data);
  l.show_line = 0;
  gtk_widget_show(l.line);
  test_event(l.view->m_app, "progress shown");
  return G_SOURCE_REMOVE;
}

// No answer at all in time: the load is stopped and fails as timed out.
gboolean on_stall(gpointer data) {
  auto& l = *static_cast<Loading*>(data);
  l.stall = 0;
  if (!l.view->m_view) return G_SOURCE_REMOVE;
  l.stalled = true;
  webkit_web_view_stop_loading(l.view->m_view);
  return G_SOURCE_REMOVE;
}

// Loads the failed address again, if its failure page still shows.
void try_again(Loading& l) {
  WebKitWebView* wv = l.view->m_view;
  if (!wv || !l.failed_uri || !retries_by_itself(l.failed_kind)) return;
  const char* shown = webkit_web_view_get_uri(wv);
  if (!shown || *l.failed_uri != shown || webkit_web_view_is_loading(wv)) return;
  clear_source(l.retry);
  ++l.attempt;
  l.retrying = true;
  test_event(l.view->m_app, "retry " + *l.failed_uri);
  // Reloads the failed address, not the failure page shown in its place.
  webkit_web_view_reload(wv);
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (available) try_again(*static_cast<Loading*>(data));
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) try_again(*static_cast<Loading*>(data));
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;  // cancelled with the window, or no system bus at all
  auto& l = *static_cast<Loading*>(data);
  l.system_bus = bus;
  l.sleep_watch = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, &l, nullptr);
}

// The events that make a failure page try again: the network coming back,
// the machine waking up. Once, at the first failure page.
void watch_for_recovery(Loading& l) {
  if (l.monitor) return;
  l.monitor = g_network_monitor_get_default();
  g_signal_connect(l.monitor, "network-changed", G_CALLBACK(on_network_changed), &l);
  g_bus_get(G_BUS_TYPE_SYSTEM, l.cancel, on_system_bus, &l);
}

// Connected for as long as the line lives, whichever of it and the view
// goes first.
void on_progress(WebKitWebView* wv, GParamSpec*, gpointer line) {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(line), webkit_web_view_get_estimated_load_progress(wv));
}

void forget(gpointer data) {
  auto* l = static_cast<Loading*>(data);
  g_cancellable_cancel(l->cancel);
  g_object_unref(l->cancel);
  clear_source(l->show_line);
  clear_source(l->stall);
  clear_source(l->retry);
  if (l->monitor) g_signal_handlers_disconnect_by_data(l->monitor, l);
  if (l->system_bus) {
    g_dbus_connection_signal_unsubscribe(l->system_bus, l->sleep_watch);
    g_object_unref(l->system_bus);
  }
  l->view->m_loading = nullptr;
  delete l;
}

}  // namespace

void attach_loading(GtkWebView& view) {
  auto* l = new Loading;
  l->view = &view;
  l->line = gtk_progress_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(l->line), "osd");
  gtk_widget_set_valign(l->line, GTK_ALIGN_START);
  gtk_widget_set_halign(l->line, GTK_ALIGN_FILL);
  gtk_widget_set_can_focus(l->line, FALSE);
  gtk_widget_set_no_show_all(l->line, TRUE);
  // Over the page, so the page does not move when it comes and goes.
  GtkWidget* holder = gtk_widget_get_parent(GTK_WIDGET(view.m_view));
  if (GTK_IS_OVERLAY(holder))
    gtk_overlay_add_overlay(GTK_OVERLAY(holder), l->line);
  else
    gtk_box_pack_start(GTK_BOX(view.m_box), l->line, FALSE, FALSE, 0);
  g_signal_connect_object(view.m_view, "notify::estimated-load-progress", G_CALLBACK(on_progress), l->line,
                          GConnectFlags(0));
  g_object_set_data_full(G_OBJECT(l->line), "tavo-loading", l, forget);
  view.m_loading = l;
}

void loading_started(GtkWebView& view) {
  if (!view.m_loading) return;
  Loading& l = *view.m_loading;
  if (std::exchange(l.failure_page_next, false)) return;
  view.m_page_loading = true;
  // A load of the user's own leaves the failure page: the tries end.
  if (!std::exchange(l.retrying, false)) l.attempt = 0;
  clear_source(l.retry);
  l.failed_uri.reset();
  l.stalled = false;
  clear_source(l.show_line);
  l.show_line = g_timeout_add(1000, on_slow_load, &l);
  clear_source(l.stall);
  if (view.m_options.stall_seconds > 0)
    l.stall = g_timeout_add_seconds(static_cast<guint>(view.m_options.stall_seconds), on_stall, &l);
  update_history_items(view);
}

void loading_answered(GtkWebView& view) {
  if (view.m_loading) clear_source(view.m_loading->stall);
}

void loading_finished(GtkWebView& view) {
  if (!view.m_loading) return;
  Loading& l = *view.m_loading;
  clear_source(l.stall);
  hide_line(l);
  view.m_page_loading = false;
  update_history_items(view);
}

void note_untrusted(GtkWebView& view, const std::string& uri) {
  if (view.m_loading) view.m_loading->untrusted_uri = uri;
}

std::optional<LoadFailureKind> known_failure(GtkWebView& view, const std::string& uri) {
  if (!view.m_loading) return std::nullopt;
  Loading& l = *view.m_loading;
  if (!l.untrusted_uri.empty() && std::exchange(l.untrusted_uri, {}) == uri) return LoadFailureKind::certificate;
  if (std::exchange(l.stalled, false)) return LoadFailureKind::timed_out;
  return std::nullopt;
}

bool show_failure_page(GtkWebView& view, const std::string& uri, LoadFailureKind kind) {
  if (!view.m_view || !view.m_options.failure_page) return false;
  const std::string html = view.m_options.failure_page(uri, kind);
  if (html.empty()) return false;
  webkit_web_view_load_alternate_html(view.m_view, html.c_str(), uri.c_str(), uri.c_str());
  if (view.m_loading) {
    Loading& l = *view.m_loading;
    l.failed_uri = uri;
    l.failed_kind = kind;
    hide_line(l);
    l.failure_page_next = true;
    if (retries_by_itself(kind)) watch_for_recovery(l);
    arm_retry(l);
  }
  test_event(view.m_app, "failure page " + uri);
  return true;
}

void GtkWebView::stop() {
  if (!m_view) return;
  webkit_web_view_stop_loading(m_view);
  test_event(m_app, "load stopped");
}

}  // namespace tavo::shell
