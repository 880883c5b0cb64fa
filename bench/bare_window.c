// A bare GTK 3 + WebKitGTK window: one window, one web view, one URL.
// It carries none of the app's handlers, scripts or rules, so measuring it
// next to tavo-desktop shows what the app itself adds.
//
//   bare_window [--no-accel] [--sandbox] [--serve FILE] [--automation] URL
//
// --no-accel    hardware-acceleration policy "never"
// --sandbox     the page process in WebKit's bubblewrap sandbox, as the app's;
//               a file:// URL's folder is made readable inside it
// --serve FILE  serves FILE for every address of the scheme "bare"
//               (bare://localhost/…), the way the app serves its own pages
// --automation  let WebKitWebDriver drive the window (browserName "bare_window");
//               the end-to-end harness checks its WebDriver client with it.
//
// With TAVO_START_TRACE naming a file it appends the app's start-trace lines
// ("<µs on CLOCK_MONOTONIC> <words>") for the same moments: main, first load
// asked, window shown, the loads' steps. Its start lines up with the app's.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char* trace_path = NULL;

static void trace_mark(const char* what, const char* uri) {
  if (trace_path == NULL) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  FILE* f = fopen(trace_path, "a");
  if (f == NULL) return;
  fprintf(f, "%lld %s%s%s\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000, what, uri ? " " : "",
          uri ? uri : "");
  fclose(f);
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  static const char* const names[] = {"load started", "load redirected", "load committed", "load finished"};
  trace_mark(names[event], webkit_web_view_get_uri(view));
}

static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
  (void)view, (void)data;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    trace_mark("navigation allowed", webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  }
  return FALSE;  // the engine's default
}

static GBytes* served = NULL;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(served);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(served), "text/html");
  g_object_unref(stream);
}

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
  const char* trace = getenv("TAVO_START_TRACE");
  if (trace != NULL && *trace) trace_path = trace;
  trace_mark("main", NULL);
  gboolean no_accel = FALSE, automation = FALSE, sandbox = FALSE;
  const char *url = NULL, *serve_file = NULL;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--no-accel") == 0)
      no_accel = TRUE;
    else if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else if (strcmp(argv[i], "--sandbox") == 0)
      sandbox = TRUE;
    else if (strcmp(argv[i], "--serve") == 0 && i + 1 < argc)
      serve_file = argv[++i];
    else
      url = argv[i];
  }
  if (url == NULL) {
    g_printerr("usage: bare_window [--no-accel] [--sandbox] [--serve FILE] [--automation] URL\n");
    return 2;
  }
  if (serve_file != NULL) {
    gchar* text = NULL;
    gsize size = 0;
    GError* error = NULL;
    if (!g_file_get_contents(serve_file, &text, &size, &error)) {
      g_printerr("bare_window: %s\n", error->message);
      return 2;
    }
    served = g_bytes_new_take(text, size);
  }
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("bare_window: cannot open a display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  if (sandbox) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The fragment is the page's own business; the file is the part before it.
    gchar* address = g_strndup(url, strcspn(url, "#"));
    gchar* file = g_str_has_prefix(address, "file://") ? g_filename_from_uri(address, NULL, NULL) : NULL;
    g_free(address);
    if (file != NULL) {
      gchar* folder = g_path_get_dirname(file);
      webkit_web_context_add_path_to_sandbox(context, folder, TRUE);
      g_free(folder);
      g_free(file);
    }
  }
  if (served != NULL) webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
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
  if (trace_path != NULL) {
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), NULL);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare_window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  trace_mark("window shown", NULL);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  webkit_web_view_load_uri(view, url);
  trace_mark("first load asked", NULL);
  gtk_main();
  return 0;
}
