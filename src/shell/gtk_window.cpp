// One window with its web view: building it, and translating the web
// view's signals for the navigation gate and the window's handlers. The
// decisions are the gate's (navigation_gate.h); this file only says what
// WebKit reported and carries the answers back.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <cstdio>

#include "desktop/display_config.h"
#include "desktop/start_trace.h"

#include "shell/bridge.h"
#include "shell/document_filter.h"
#include "shell/full_screen.h"
#include "shell/gtk_private.h"
#include "shell/window_fit.h"

namespace tavo::shell {
namespace {

// WebKit's error code for a load stopped by a content filter; the public
// enumeration has no name for it.
constexpr int POLICY_ERROR_CONTENT_BLOCKED = 104;

NavigationGate::Hooks gate_hooks(GtkWebView& view) {
  NavigationGate::Hooks hooks;
  if (view.m_options.may_show) hooks.may_show = view.m_options.may_show;
  if (view.m_options.navigation)
    hooks.hand_over = [&view](const std::string& uri, bool send) { return view.m_options.navigation(view, uri, send); };
  if (view.m_options.may_send_out) hooks.may_send_out = view.m_options.may_send_out;
  if (view.m_options.send_out) hooks.send_out = [&view](const std::string& uri) { view.m_options.send_out(view, uri); };
  if (view.m_options.page_load)
    hooks.report = [&view](LoadPhase phase, const std::string& uri) { view.m_options.page_load(view, phase, uri); };
  return hooks;
}

WebKitNavigationAction* action_of(WebKitPolicyDecision* decision) {
  return webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

std::string request_uri(WebKitPolicyDecision* decision) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action_of(decision)));
}

std::string view_uri(WebKitWebView* wv) {
  const char* uri = webkit_web_view_get_uri(wv);
  return uri ? uri : "";
}

void take_new_window_request(GtkWebView& view, WebKitWebView* wv, WebKitNavigationAction* action) {
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (auto load = view.m_gate.new_window(uri, webkit_navigation_action_is_user_gesture(action) != FALSE))
    webkit_web_view_load_uri(wv, load->c_str());
}

gboolean on_decide_policy(WebKitWebView* wv, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      const std::string uri = request_uri(decision);
      const bool refused =
          view.m_gate.navigation({uri, webkit_navigation_action_is_user_gesture(action_of(decision)) != FALSE}) ==
          NavigationAnswer::refuse;
      if (refused)
        webkit_policy_decision_ignore(decision);
      else
        webkit_policy_decision_use(decision);
      if (desktop::tracing()) desktop::trace_mark((refused ? "navigation refused " : "navigation allowed ") + uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_action_copy(action_of(decision));
      webkit_policy_decision_ignore(decision);
      take_new_window_request(view, wv, action);
      webkit_navigation_action_free(action);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        note_download_response(view, response);
        return FALSE;
      }
      const std::string uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      if (view.m_gate.main_document_response(uri) == ResponseAnswer::engine_default) {
        note_download_response(view, response);
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// window.open(): never a second window.
GtkWidget* on_create(WebKitWebView* wv, WebKitNavigationAction* action, gpointer data) {
  take_new_window_request(*static_cast<GtkWebView*>(data), wv, action);
  return nullptr;
}

ErrorDomain domain_of(const GError* error) {
  if (error->domain == G_IO_ERROR) return ErrorDomain::io;
  if (error->domain == G_RESOLVER_ERROR) return ErrorDomain::resolver;
  if (error->domain == G_TLS_ERROR) return ErrorDomain::tls;
  return ErrorDomain::other;
}

// How the gate sees an engine error: a load given up for another one, a
// document the filter stopped, or a failure.
LoadFailure gate_failure(const GError* error) {
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return LoadFailure::superseded;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, POLICY_ERROR_CONTENT_BLOCKED)) return LoadFailure::filtered;
  return LoadFailure::other;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing, GError* error, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  const std::string failing_uri = failing ? failing : "";
  // A certificate refused or the time limit: the engine reports either as
  // some other error, the latter as cancelled.
  const std::optional<LoadFailureKind> known = known_failure(view, failing_uri);
  // What the window judged itself counts as failed, whatever the engine says.
  const LoadFailure kind = known ? LoadFailure::other : gate_failure(error);
  if (view.m_gate.load_failed(failing_uri, kind) == FailureAnswer::handled) return TRUE;
  const LoadFailureKind why = known.value_or(load_failure_kind(domain_of(error), error->code));
  std::fprintf(stderr, "%s: %s did not load: %s\n", view.m_app.config().name.c_str(), failing_uri.c_str(),
               error->message);
  // FALSE: WebKit shows its own error page.
  return show_failure_page(view, failing_uri, why);
}

gboolean on_tls_failed(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  note_untrusted(*static_cast<GtkWebView*>(data), failing_uri ? failing_uri : "");
  return FALSE;  // the load fails, and nothing is sent to that server
}

void trace_load(GtkWebView& view, WebKitWebView* wv, WebKitLoadEvent event) {
  static constexpr const char* NAMES[] = {"load started ", "load redirected ", "load committed ", "load finished "};
  const std::string uri = view_uri(wv);
  desktop::trace_mark(NAMES[event] + uri);
  // The first page after the window's own first one has loaded: the start is over.
  if (event == WEBKIT_LOAD_FINISHED && uri != view.m_options.url) desktop::trace_end();
}

void on_load_changed(WebKitWebView* wv, WebKitLoadEvent event, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (desktop::tracing()) trace_load(view, wv, event);
  if (event == WEBKIT_LOAD_STARTED) loading_started(view);
  if (event == WEBKIT_LOAD_COMMITTED) loading_answered(view);
  if (event == WEBKIT_LOAD_FINISHED) loading_finished(view);
  const LoadEvent load = event == WEBKIT_LOAD_STARTED      ? LoadEvent::started
                         : event == WEBKIT_LOAD_REDIRECTED ? LoadEvent::redirected
                         : event == WEBKIT_LOAD_COMMITTED  ? LoadEvent::committed
                                                           : LoadEvent::finished;
  view.m_requester.load_changed(load, view_uri(wv));
  feed_load_event(view.m_gate, load, view_uri(wv));
}

// The page's process ended unasked (some addresses make the engine's page
// process crash): the window would stay blank, so it shows the failure page
// for what it showed, or starts over on its first page, as the gate says.
void on_web_process_terminated(WebKitWebView* wv, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  const ProcessEnd end = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API       ? ProcessEnd::requested
                         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ProcessEnd::memory_limit
                                                                              : ProcessEnd::crashed;
  const std::string shown = view_uri(wv);
  const ProcessAnswer answer = view.m_gate.page_process_ended(end, g_get_monotonic_time(), shown);
  if (answer == ProcessAnswer::nothing) return;
  std::fprintf(stderr, "%s: the page's process ended (%s)%s\n", view.m_app.config().name.c_str(),
               end == ProcessEnd::memory_limit ? "memory limit" : "crash",
               answer == ProcessAnswer::start_over ? "; starting over on the first page" : "");
  if (answer == ProcessAnswer::failure_page && show_failure_page(view, shown, LoadFailureKind::page_process)) return;
  if (answer != ProcessAnswer::stay) webkit_web_view_load_uri(wv, view.m_options.url.c_str());
}

// ---- window state -----------------------------------------------------------

// Whether a program may place its windows itself. X11 lets it; on Wayland
// the compositor alone places them and GTK only ever reports 0, 0, so a
// position is neither kept nor restored there.
bool places_windows(GtkWidget* window) { return GDK_IS_X11_DISPLAY(gtk_widget_get_display(window)); }

// The window's place as the state keeps it: only where it can be restored.
void keep_place(GtkWebView& view, std::optional<Point> place) {
  const bool kept = place && places_windows(GTK_WIDGET(view.m_window));
  view.m_state.x = kept ? std::optional(place->x) : std::nullopt;
  view.m_state.y = kept ? std::optional(place->y) : std::nullopt;
}

// The work area of the monitor the window is on; before it is shown, of the
// monitor at its saved place, else the primary one.
std::optional<Area> work_area(GtkWebView& view) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view.m_window));
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(view.m_window));
  GdkMonitor* monitor = nullptr;
  if (shown && gtk_widget_get_mapped(GTK_WIDGET(view.m_window)))
    monitor = gdk_display_get_monitor_at_window(display, shown);
  else if (view.m_state.x && view.m_state.y)
    monitor = gdk_display_get_monitor_at_point(display, *view.m_state.x, *view.m_state.y);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  // Wayland has no work area, and GDK may give a scaled monitor in device
  // pixels: GNOME's compositor knows better. Only the size counts there,
  // the compositor places the window.
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    static const std::optional<desktop::MonitorSize> compositor = desktop::compositor_primary_monitor();
    if (compositor) return Area{0, 0, compositor->width, compositor->height};
  }
  return Area{r.x, r.y, r.width, r.height};
}

// The window's flags with what GDK reports (window_fit.h).
WindowShape shape_of(GtkWebView& view) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(view.m_window));
  const GdkWindowState now = shown ? gdk_window_get_state(shown) : GdkWindowState(0);
  return {view.m_state.maximized || (now & GDK_WINDOW_STATE_MAXIMIZED),
          view.m_state.fullscreen || (now & GDK_WINDOW_STATE_FULLSCREEN), (now & GDK_WINDOW_STATE_TILED) != 0};
}

// What the window holds beside the page (its menu bar), and what the
// desktop draws around it: the title bar and borders, or on Wayland GTK's
// own title bar and shadow. The frame is known once the window is shown.
std::pair<Size, Size> bars_and_frame(GtkWebView& view) {
  int natural = 0;
  if (view.m_menubar) gtk_widget_get_preferred_height(view.m_menubar, nullptr, &natural);
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(view.m_window));
  if (!shown) return {Size{0, natural}, Size{}};
  int w, h;
  gtk_window_get_size(view.m_window, &w, &h);
  GdkRectangle frame;
  gdk_window_get_frame_extents(shown, &frame);
  return {Size{0, natural}, Size{std::max(0, frame.width - w), std::max(0, frame.height - h)}};
}

}  // namespace

// Sizes the window for its screen (window_fit.h): the page's size unless
// one was saved, reduced to what the work area holds, and the page's least
// size likewise.
void fit_to_screen(GtkWebView& view) {
  if (!view.m_window || !view.m_view) return;
  const auto [bars, frame] = bars_and_frame(view);
  std::optional<Size> saved;
  if (view.m_restored) saved = Size{view.m_state.width, view.m_state.height};
  std::optional<Point> place;
  if (view.m_restored && view.m_state.x && view.m_state.y) place = Point{*view.m_state.x, *view.m_state.y};
  const Fit fit = fit_window({Size{view.m_options.width, view.m_options.height},
                              Size{view.m_options.min_width, view.m_options.min_height}, saved, place, work_area(view),
                              bars, frame});
  gtk_widget_set_size_request(GTK_WIDGET(view.m_view), fit.page_minimum.width, fit.page_minimum.height);
  const bool shown = gtk_widget_get_mapped(GTK_WIDGET(view.m_window));
  // Also the size a window restored maximised returns to.
  if (!shown) gtk_window_set_default_size(view.m_window, fit.window.width, fit.window.height);
  // A shown window the desktop sizes keeps the desktop's size.
  if (shown && desktop_sizes(shape_of(view))) return;
  gtk_window_resize(view.m_window, fit.window.width, fit.window.height);
  if (fit.place) gtk_window_move(view.m_window, fit.place->x, fit.place->y);
}

namespace {

// Once shown, the desktop's frame and the window's bars are known: fit
// again with them, once.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
  fit_to_screen(*static_cast<GtkWebView*>(data));
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (!desktop_sizes(shape_of(view))) {
    int x = 0, y = 0, w, h;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    keep_place(view, Point{x, y});
    view.m_state.width = w;
    view.m_state.height = h;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  view.m_state.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  view.m_state.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

// What F11 or Esc does to the window's full screen (full_screen.h decides);
// false: the key is the page's.
bool full_screen_key_pressed(GtkWebView& view, FullScreenKey key) {
  if (!view.m_window) return false;
  switch (full_screen_key({view.m_state.fullscreen, view.m_page_full_screen}, key)) {
    case FullScreenAction::pass:
      return false;
    case FullScreenAction::enter:
      gtk_window_fullscreen(view.m_window);
      return true;
    case FullScreenAction::leave:
      gtk_window_unfullscreen(view.m_window);
      return true;
    case FullScreenAction::leave_page:
      // In the bridge's world, where the page cannot replace the document's
      // own function; WebKit then leaves the window's full screen too.
      if (view.m_view)
        webkit_web_view_evaluate_javascript(view.m_view, "document.exitFullscreen()", -1, BRIDGE_WORLD, nullptr,
                                            nullptr, nullptr, nullptr);
      return true;
  }
  return false;
}

// F11 and Esc, before the page sees them.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  if ((event->keyval != GDK_KEY_F11 && event->keyval != GDK_KEY_Escape) ||
      (event->state & gtk_accelerator_get_default_mod_mask()))
    return FALSE;
  return full_screen_key_pressed(*static_cast<GtkWebView*>(data),
                                 event->keyval == GDK_KEY_F11 ? FullScreenKey::f11 : FullScreenKey::escape);
}

gboolean on_page_full_screen(WebKitWebView*, gpointer data) {
  static_cast<GtkWebView*>(data)->m_page_full_screen = true;
  return FALSE;  // WebKit makes the window full screen
}

gboolean on_page_full_screen_left(WebKitWebView*, gpointer data) {
  static_cast<GtkWebView*>(data)->m_page_full_screen = false;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  // While downloads run, the window closes once the user has said so.
  if (ask_before_quitting(view.m_app, view.m_window, [&view] {
        view.m_app.save_window_states();
        if (view.m_window) gtk_widget_destroy(GTK_WIDGET(view.m_window));
      }))
    return TRUE;
  view.m_app.save_window_states();
  return FALSE;
}

// A closed window is gone for good: lookups by label no longer find it, and
// nothing touches its widgets afterwards.
void on_destroy(GtkWidget*, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  view.m_window = nullptr;
  view.m_view = nullptr;
}

// ---- the document filter ------------------------------------------------------
//
// The navigation decision cannot tell the window's own document from a
// frame's, so a refused https address gets as far as its response. A content
// filter can: it stops top-level document requests that match none of the
// allowed patterns in the web process, before anything is sent, and leaves
// frames alone. The load then fails and the gate judges the failure.

struct FilterJob {
  GtkApp* app;
  std::string label;
  std::string identifier;
  std::string rules;
  GPtr<WebKitUserContentFilterStore> store;
};

// Installs the filter (or, failing that, says so); once it is in place the
// gate ends the strict decisions of the time before.
void filter_ready(FilterJob& job, WebKitUserContentFilter* filter, GError* err) {
  auto* target = static_cast<GtkWebView*>(job.app->window(job.label));
  if (filter && target && target->m_view) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(target->m_view), filter);
    target->m_gate.filter_ready();
  }
  if (!filter) {
    // A full disk or a cache folder that cannot be written, say. The gate
    // stays strict: nothing would stop the window's own document before
    // it is sent.
    std::fprintf(stderr, "%s: no document filter: %s\n", job.app->config().name.c_str(),
                 err ? err->message : "unknown error");
  }
  g_clear_error(&err);
  if (filter) webkit_user_content_filter_unref(filter);
}

void filter_compiled(GObject* object, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FilterJob> job(static_cast<FilterJob*>(data));
  GError* err = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &err);
  filter_ready(*job, filter, err);
}

void filter_loaded(GObject* object, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FilterJob> job(static_cast<FilterJob*>(data));
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, nullptr);
  if (filter) {
    filter_ready(*job, filter, nullptr);
    return;
  }
  // Not compiled yet for these rules (first start, or new rules).
  GBytes* source = g_bytes_new(job->rules.data(), job->rules.size());
  FilterJob* next = job.release();
  webkit_user_content_filter_store_save(next->store.get(), next->identifier.c_str(), source, nullptr,
                                        filter_compiled, next);
  g_bytes_unref(source);
}

// Without a GPU, WebKit's accelerated path renders through software GL: a
// third of a gigabyte more and seconds of CPU after every load for nothing.
// A DRM render node means a real GPU driver is there to use.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

}  // namespace

GtkWebView::GtkWebView(GtkApp& app, WindowOptions options)
    : m_app(app), m_options(std::move(options)), m_gate(gate_hooks(*this)) {}

void GtkWebView::evaluate(const std::string& script) {
  if (!m_view) return;
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWebView::set_zoom(double factor) {
  if (m_view) webkit_web_view_set_zoom_level(m_view, factor);
}

void GtkWebView::toggle_full_screen() { full_screen_key_pressed(*this, FullScreenKey::f11); }

void GtkWebView::present(const std::string& activation_token) {
  if (!m_window) return;
  gtk_window_deiconify(m_window);
  // On a shown window GTK hands the token to the desktop at once
  // (activation on Wayland, the user time on X11).
  if (!activation_token.empty() && gtk_widget_get_realized(GTK_WIDGET(m_window)))
    gtk_window_set_startup_id(m_window, activation_token.c_str());
  gtk_window_present(m_window);
}

bool GtkApp::create_window(const WindowOptions& options, std::string* error) {
  if (window(options.label)) {
    *error = "a window labelled " + options.label + " exists already";
    return false;
  }
  desktop::trace_mark("window");
  auto owned = std::make_unique<GtkWebView>(*this, options);
  GtkWebView& view = *owned;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The trusted half of the bridge, in its own world, top frame only; then
  // the page-side half and the app's own script in the page's world.
  const std::string world_js = bridge_world_script(BRIDGE_WORLD_JS, m_config.grant.opener_prefixes);
  const std::string page_js(BRIDGE_PAGE_JS);
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(world_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr),
      webkit_user_script_new(page_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_new(options.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
  };
  for (auto* script : scripts) {
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), &view);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_HANDLER, BRIDGE_WORLD);
  connect_start_trace(ucm);

  desktop::trace_mark("scripts made");
  view.m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                             ucm, "is-controlled-by-automation", m_automation, nullptr));
  desktop::trace_mark("view made");
  g_object_unref(ucm);
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.m_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  connect_view_signals(view);
  // The first load goes first: it starts the page's process, which then
  // comes up (a second or so in the sandbox) while GTK builds and shows the
  // window. Signals are only delivered once this returns to the main loop,
  // so what is connected below still hears everything. The load does not
  // wait for the document filter; until that is in place the gate is
  // strict instead.
  webkit_web_view_load_uri(view.m_view, options.url.c_str());
  desktop::trace_mark("first load asked");
  if (!options.top_level_documents.empty()) start_document_filter(*this, view);

  desktop::trace_mark("filter asked");
  view.m_window = GTK_WINDOW(gtk_application_window_new(m_gapp));
  gtk_window_set_title(view.m_window, options.title.c_str());
  // The theme's icon under the app id (installed beside the desktop entry),
  // else the embedded one.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), m_config.app_id.c_str())) {
    gtk_window_set_icon_name(view.m_window, m_config.app_id.c_str());
  } else if (!m_config.icon_png.empty()) {
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(m_config.icon_png.data()),
                                m_config.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr))
      gtk_window_set_icon(view.m_window, gdk_pixbuf_loader_get_pixbuf(loader.get()));
  }
  view.m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(view.m_box), GTK_WIDGET(view.m_view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(view.m_window), view.m_box);
  add_window_features(view);

  desktop::trace_mark("window built");
  // Restore what was saved for this label, else the initial size; both
  // fitted to the screen.
  view.m_state.width = options.width;
  view.m_state.height = options.height;
  if (auto saved = m_saved_states.find(options.label); saved != m_saved_states.end()) {
    view.m_state = saved->second;
    view.m_restored = true;
  }
  keep_place(view, view.m_state.x && view.m_state.y ? std::optional(Point{*view.m_state.x, *view.m_state.y})
                                                     : std::nullopt);
  fit_to_screen(view);
  g_signal_connect(view.m_window, "map-event", G_CALLBACK(on_first_map), &view);
  gtk_window_set_decorated(view.m_window, view.m_state.decorated);
  const bool maximized = view.m_state.maximized, fullscreen = view.m_state.fullscreen;
  if (maximized) gtk_window_maximize(view.m_window);
  if (fullscreen) gtk_window_fullscreen(view.m_window);
  connect_window_signals(view);

  m_windows.push_back(std::move(owned));
  // The program's only window is never left hidden.
  gtk_widget_show_all(GTK_WIDGET(view.m_window));
  desktop::trace_mark("window shown");
  return true;
}

void connect_view_signals(GtkWebView& view) {
  g_signal_connect(view.m_view, "decide-policy", G_CALLBACK(on_decide_policy), &view);
  g_signal_connect(view.m_view, "create", G_CALLBACK(on_create), &view);
  g_signal_connect(view.m_view, "load-changed", G_CALLBACK(on_load_changed), &view);
  g_signal_connect(view.m_view, "load-failed", G_CALLBACK(on_load_failed), &view);
  g_signal_connect(view.m_view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), &view);
  g_signal_connect(view.m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &view);
  g_signal_connect(view.m_view, "enter-fullscreen", G_CALLBACK(on_page_full_screen), &view);
  g_signal_connect(view.m_view, "leave-fullscreen", G_CALLBACK(on_page_full_screen_left), &view);
}

void connect_window_signals(GtkWebView& view) {
  g_signal_connect(view.m_window, "configure-event", G_CALLBACK(on_configure), &view);
  g_signal_connect(view.m_window, "window-state-event", G_CALLBACK(on_window_state), &view);
  g_signal_connect(view.m_window, "delete-event", G_CALLBACK(on_delete), &view);
  g_signal_connect(view.m_window, "key-press-event", G_CALLBACK(on_key), &view);
  g_signal_connect(view.m_window, "destroy", G_CALLBACK(on_destroy), &view);
}

void start_document_filter(GtkApp& app, GtkWebView& view) {
  const std::string& folder = app.filter_folder();
  std::string rules = document_filter_rules(view.m_options.top_level_documents);
  std::string identifier = filter_identifier(view.m_options.label, rules);
  auto* job = new FilterJob{&app, view.m_options.label, std::move(identifier), std::move(rules),
                            GPtr<WebKitUserContentFilterStore>(webkit_user_content_filter_store_new(folder.c_str()))};
  webkit_user_content_filter_store_load(job->store.get(), job->identifier.c_str(), nullptr, filter_loaded, job);
}

}  // namespace tavo::shell
