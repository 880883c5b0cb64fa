// A bare GTK 3 + WebKitGTK window: one window, one web view, one URL.
// It carries none of the app's handlers, scripts or rules, so measuring it
// next to tavo-desktop shows what the app itself adds.
//
//   bare_window [--no-accel] [--automation] URL
//
// --no-accel    hardware-acceleration policy "never"
// --automation  let WebKitWebDriver drive the window (browserName "bare_window");
//               the end-to-end harness checks its WebDriver client with it.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* automation_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                               gpointer view) {
  (void)context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");  // must equal the client's browserName
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), view);
}

// Failures go to stderr so that a broken test setup (a name, a certificate)
// shows in the test output instead of as a silent blank window.
static gboolean load_failed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error,
                            gpointer data) {
  (void)view, (void)event, (void)data;
  g_printerr("bare_window: %s: %s\n", uri, error->message);
  return FALSE;
}

int main(int argc, char** argv) {
  gboolean no_accel = FALSE, automation = FALSE;
  const char* url = NULL;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--no-accel") == 0)
      no_accel = TRUE;
    else if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else
      url = argv[i];
  }
  if (url == NULL) {
    g_printerr("usage: bare_window [--no-accel] [--automation] URL\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("bare_window: cannot open a display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  // is-controlled-by-automation is construct-only, hence g_object_new.
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "is-controlled-by-automation", automation,
                                                     NULL));
  if (no_accel)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
  }
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare_window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  webkit_web_view_load_uri(view, url);
  gtk_main();
  return 0;
}
