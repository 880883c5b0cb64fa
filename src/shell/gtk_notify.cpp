// Desktop notifications: pages of the origins the app names may show them
// without asking; every other origin, a frame's included, is refused. The
// engine sends them over D-Bus itself, naming the application (its name,
// and its registered id as the desktop entry); without a notification
// service it only warns. Clicking one brings the window to the front.
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

// Hands the engine the whole allowed list; origins not on it stay at
// "default" and cannot notify.
void give_permissions(GtkApp& app) {
  GList* allowed = nullptr;
  for (const auto& origin : app.m_notifications->allowed())
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  webkit_web_context_initialize_notification_permissions(app.m_context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// Before the page's document arrives: its origin goes on the list.
void on_load_changed(WebKitWebView* wv, WebKitLoadEvent event, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(wv);
  if (uri && view.m_app.m_notifications->page_loading(uri)) give_permissions(view.m_app);
}

gboolean on_permission_request(WebKitWebView* wv, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  auto& view = *static_cast<GtkWebView*>(data);
  const char* uri = webkit_web_view_get_uri(wv);
  if (uri && view.m_app.m_notifications->grant_request(uri))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  test_event(view.m_app, std::string("notification permission ") + (uri ? uri : "") + " " +
                             (view.m_app.m_notifications->grant_request(uri ? uri : "") ? "granted" : "denied"));
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer v) {
                     auto& clicked = *static_cast<GtkWebView*>(v);
                     test_event(clicked.m_app, "notification clicked");
                     clicked.present();
                   }),
                   &view);
  test_event(view.m_app, std::string("notification shown ") + webkit_notification_get_title(notification));
  return FALSE;  // the engine sends it to the desktop
}

}  // namespace

void setup_notifications(GtkApp& app) {
  app.m_notifications = std::make_unique<NotificationPolicy>(app.config().may_notify);
  g_signal_connect(app.m_context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer a) { give_permissions(*static_cast<GtkApp*>(a)); }),
                   &app);
}

void connect_notifications(GtkWebView& view) {
  g_signal_connect(view.m_view, "load-changed", G_CALLBACK(on_load_changed), &view);
  g_signal_connect(view.m_view, "permission-request", G_CALLBACK(on_permission_request), &view);
  g_signal_connect(view.m_view, "show-notification", G_CALLBACK(on_show_notification), &view);
}

}  // namespace tavo::shell
