// The webview shell over GTK 3 and WebKitGTK 4.1: the application and its
// lifecycle. The window, the bridge, downloads, the menu and the embedded
// pages each have a gtk_*.cpp of their own (shared declarations in
// gtk_private.h). They only translate between the engine and the shell's
// decisions, which live in the GTK-free files beside them (every file here
// without the gtk_ prefix) and are tested without a display.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "desktop/colour_scheme.h"
#include "desktop/paths.h"
#include "desktop/restart.h"
#include "desktop/start_trace.h"
#include "desktop/tasks.h"
#include "desktop/url_opener.h"
#include "shell/full_screen.h"
#include "shell/gtk_private.h"
#include "url/url.h"

namespace tavo::shell {

void post_to_main(std::function<void()> fn) {
  // g_main_context_invoke would run it at once when called on the main
  // thread and so overtake earlier posts.
  auto* box = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 0,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Pages see prefers-color-scheme: dark when GTK prefers a dark theme. GTK 3
// does not follow the desktop's colour preference by itself, so follow it
// (the settings portal, or GNOME's setting) and its changes.
void follow_colour_preference() {
  // GTK's own preference (its settings file) stands while the desktop names none.
  gboolean gtk_prefers_dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &gtk_prefers_dark, nullptr);
  desktop::follow_colour_scheme([own = gtk_prefers_dark](desktop::ColourScheme scheme) {
    const gboolean dark = scheme == desktop::ColourScheme::dark    ? TRUE
                          : scheme == desktop::ColourScheme::light ? FALSE
                                                                   : own;
    // Set only when it changes: every set makes GTK load its theme anew,
    // a tenth of a second on the main thread while the page's process starts.
    gboolean now = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &now, nullptr);
    if (!now != !dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  });
}

// Screen readers call the application by its accessible root's name, which
// GTK takes from the program name; that stays the app id (window class,
// desktop entry), so the root answers with the application's name instead.
void name_accessible_application() {
  if (AtkObject* root = atk_get_root())
    ATK_OBJECT_GET_CLASS(root)->get_name = [](AtkObject*) -> const gchar* { return g_get_application_name(); };
}

}  // namespace

// ---- the application --------------------------------------------------------

WebView* GtkApp::window(std::string_view label) {
  for (auto& w : m_windows)
    if (w->label() == label && w->m_view) return w.get();
  return nullptr;
}

GtkWebView* GtkApp::find(WebKitWebView* view) {
  for (auto& w : m_windows)
    if (w->m_view == view) return w.get();
  return nullptr;
}

std::string GtkApp::restart() {
  // Not asked: the replacement cannot carry them on.
  cancel_downloads(*this);
  save_window_states();
  // The instance claim is released with the process image.
  return desktop::restart(m_exe, m_config.argv);
}

void GtkApp::quit() {
  auto end = [this] {
    save_window_states();
    if (m_gapp) g_application_quit(G_APPLICATION(m_gapp));
  };
  auto* main = static_cast<GtkWebView*>(window(m_config.grant.window));
  if (!ask_before_quitting(*this, main ? main->m_window : nullptr, end)) end();
}

std::optional<std::string> GtkApp::spawn(std::function<void()> fn) {
  // Never run it here instead: a task may wait on the network or loop for
  // good, and the window would hang with it.
  auto err = desktop::spawn(std::move(fn));
  if (err) std::fprintf(stderr, "%s: %s\n", m_config.name.c_str(), err->c_str());
  return err;
}

std::optional<std::string> GtkApp::open_uri(const std::string& uri) { return desktop::open_uri(uri); }

void GtkApp::save_window_states() {
  if (!m_state_file) return;
  auto states = m_saved_states;
  for (auto& w : m_windows) {
    if (!w->m_window) continue;
    w->m_state.visible = gtk_widget_get_visible(GTK_WIDGET(w->m_window));
    w->m_state.decorated = gtk_window_get_decorated(w->m_window);
    desktop::WindowState state = w->m_state;
    // A page's full screen (a video, a chart) is not the next start's.
    state.fullscreen = full_screen_to_save({w->m_state.fullscreen, w->m_page_full_screen});
    states[w->label()] = state;
  }
  // A state that cannot be saved only costs the next start its place.
  if (auto err = desktop::save_window_states(*m_state_file, states))
    std::fprintf(stderr, "%s: window state not saved: %s\n", m_config.name.c_str(), err->c_str());
}

// ---- start-up ---------------------------------------------------------------
bool GtkApp::init(std::string* error) {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    *error = "cannot find the program's own path";
    return false;
  }
  m_exe = std::string(exe, static_cast<size_t>(n));
  desktop::reap_inherited_children();

  for (const auto& arg : m_config.argv)
    if (arg == "--automation" && m_config.automation_allowed) m_automation = true;

  // One running copy. Under automation each session gets its own copy.
  if (!m_automation) {
    char cwd[PATH_MAX];
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    std::vector<std::string> args(m_config.argv.begin() + (m_config.argv.empty() ? 0 : 1), m_config.argv.end());
    auto claim = desktop::claim(m_config.app_id, args, here,
                                [this](desktop::SecondLaunch launch) {
                                  if (m_config.second_instance)
                                    m_config.second_instance(*this, std::move(launch.args), std::move(launch.cwd),
                                                             std::move(launch.activation_token));
                                });
    switch (claim.outcome) {
      case desktop::ClaimOutcome::primary:
        m_instance = std::move(claim.guard);
        break;
      case desktop::ClaimOutcome::handed_over:
        std::exit(0);
      case desktop::ClaimOutcome::no_answer:
        *error = "another copy is running but does not answer";
        return false;
      case desktop::ClaimOutcome::failed:
        *error = "single-instance guard: " + claim.error;
        return false;
    }
  }

  desktop::trace_mark("instance claimed");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    *error = std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)");
    return false;
  }
  g_set_prgname(m_config.app_id.c_str());
  g_set_application_name(m_config.name.c_str());
  // WM_CLASS, which launchers match against the desktop entry.
  gdk_set_program_class(m_config.app_id.c_str());
  name_accessible_application();

  if (auto dir = desktop::config_dir(m_config.app_id)) {
    m_state_file = *dir / desktop::WINDOW_STATE_FILE;
    m_saved_states = desktop::load_window_states(*m_state_file);
  }

  desktop::trace_mark("display open");
  setup_context();
  desktop::trace_mark("web context made");

  m_gapp = gtk_application_new(m_config.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(m_gapp, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     static_cast<GtkApp*>(self)->activate();
                   }),
                   this);
  return true;
}

void GtkApp::setup_context() {
  // The same folders the rest of the app finds (GLib's XDG answers). Without
  // a home folder to put them in nothing is kept: an ephemeral data manager,
  // and the filters in a folder of this run.
  const auto data = desktop::data_dir(m_config.app_id);
  const auto cache = desktop::cache_dir(m_config.app_id);
  GPtr<WebKitWebsiteDataManager> manager;
  if (data && cache) {
    manager.reset(webkit_website_data_manager_new("base-data-directory", data->c_str(), "base-cache-directory",
                                                  cache->c_str(), nullptr));
    m_filter_folder = *cache / "content-filters";
  } else {
    manager.reset(webkit_website_data_manager_new_ephemeral());
    gchar* run_folder = g_dir_make_tmp("tavo-filters-XXXXXX", nullptr);
    m_filter_folder = run_folder ? run_folder : "";
    g_free(run_folder);
  }
  desktop::trace_mark("data manager made");
  m_context = webkit_web_context_new_with_website_data_manager(manager.get());
  desktop::trace_mark("context made");
  // Keeps the dashboard's login across restarts. Set only once the context
  // exists: set before, it makes building the context wait for the network
  // process to come up (half a second here).
  if (data && cache) {
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 (*data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  desktop::trace_mark("cookie store set");
  // Names the first page will reach are looked up while the window is built.
  for (const auto& address : m_config.early_addresses)
    if (auto parsed = url::parse(address); parsed && parsed->has_host)
      webkit_web_context_prefetch_dns(m_context, parsed->host.c_str());
  // The page's process (company pages and whatever frames they hold) runs in
  // WebKit's bubblewrap sandbox: no access to the user's files. Only before
  // the first view.
  desktop::trace_mark("names prefetched");
  webkit_web_context_set_sandbox_enabled(m_context, TRUE);
  webkit_web_context_register_uri_scheme(m_context, m_config.asset_scheme.c_str(), serve_asset, this, nullptr);
  g_signal_connect(m_context, "download-started", G_CALLBACK(on_download_started), this);
  setup_notifications(*this);

  if (m_automation) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       // WebDriver clients find the app under this browser name.
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->config().automation_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          auto* a = static_cast<GtkApp*>(s);
                                          auto* w = static_cast<GtkWebView*>(a->window(a->config().grant.window));
                                          return w ? w->m_view : nullptr;
                                        }),
                                        app);
                     }),
                     this);
  }
}

void GtkApp::activate() {
  if (m_setup_done) return;
  m_setup_done = true;
  g_application_hold(G_APPLICATION(m_gapp));
  std::string error;
  desktop::trace_mark("set-up");
  if (m_config.setup && !m_config.setup(*this, &error)) {
    std::fprintf(stderr, "%s: set-up failed: %s\n", m_config.name.c_str(), error.c_str());
    std::abort();
  }
  // After the window's first load has gone out and before anything is
  // drawn: reading the desktop's settings takes a while.
  follow_colour_preference();
  desktop::trace_mark("set-up done");
  g_application_release(G_APPLICATION(m_gapp));
}

int GtkApp::run_loop() {
  // The window state was saved where the app ended: close, quit or restart.
  return g_application_run(G_APPLICATION(m_gapp), 0, nullptr);
}

// ---- building ---------------------------------------------------------------

App* kept_app = nullptr;

std::unique_ptr<App> build(AppConfig config, std::string* error) {
  auto app = std::make_unique<GtkApp>(std::move(config));
  if (!app->init(error)) return nullptr;
  return app;
}

int run(std::unique_ptr<App> app) {
  const int status = static_cast<GtkApp*>(app.get())->run_loop();
  // Background tasks hold the app by reference and may still be running
  // (the periodic update check sleeps for hours; a download may be under
  // way). Nothing waits for them, so the app is not destroyed: it stays
  // until the process ends, and what the tasks post now is never run.
  kept_app = app.release();
  return status;
}

}  // namespace tavo::shell
