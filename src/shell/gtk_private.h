// What the GTK files of the shell share: the application, the window and
// the glue between them. Private to src/shell; only the gtk_*.cpp files
// include GTK or WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/single_instance.h"
#include "desktop/window_state.h"
#include "shell/app.h"
#include "shell/navigation_gate.h"
#include "shell/notification_policy.h"

namespace tavo::shell {

extern const std::string_view BRIDGE_WORLD_JS;
extern const std::string_view BRIDGE_PAGE_JS;

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

// Runs `fn` on the main loop at default priority after everything posted
// before it, from any thread.
void post_to_main(std::function<void()> fn);

class GtkApp;

// The app once its loop has returned: kept, never destroyed (see run).
extern App* kept_app;

// ---- one window with its web view (gtk_window.cpp) ---------------------------

class GtkWebView final : public WebView {
 public:
  GtkWebView(GtkApp& app, WindowOptions options);

  const std::string& label() const override { return m_options.label; }
  void evaluate(const std::string& script) override;
  void set_zoom(double factor) override;
  void present(const std::string& activation_token = {}) override;
  void go_back() override;     // gtk_history.cpp
  void go_forward() override;  // gtk_history.cpp
  void stop() override;        // gtk_loading.cpp
  void find() override;        // gtk_find.cpp
  void print() override;       // gtk_print.cpp
  void toggle_full_screen() override;

  GtkApp& m_app;
  WindowOptions m_options;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  GtkWidget* m_box = nullptr;
  // The menu bar and its keys (gtk_menu.cpp).
  GtkWidget* m_menubar = nullptr;
  GtkAccelGroup* m_accels = nullptr;
  // Menu entries greyed while the history has no step their way.
  std::vector<std::pair<GtkWidget*, MenuItem::When>> m_history_items;
  // The find bar (gtk_find.cpp); owned by its widget.
  struct FindBar* m_find = nullptr;
  // The running downloads' rows over the page (gtk_downloads.cpp); null
  // once the window is gone.
  GtkWidget* m_download_rows = nullptr;
  // Watches for the first focus on an editable field until spell checking
  // is on (gtk_spelling.cpp).
  WebKitUserScript* m_editing_script = nullptr;
  bool m_restored = false;
  // The load under way, the progress line and the failure page
  // (gtk_loading.cpp); owned by its widget.
  struct Loading* m_loading = nullptr;
  bool m_page_loading = false;

  // Geometry while neither maximised nor full screen, and the flags.
  desktop::WindowState m_state;
  // A page's element fills the window (full_screen.h).
  bool m_page_full_screen = false;
  // Which navigation goes ahead and which page load is reported.
  NavigationGate m_gate;
  // Whose notification permission requests the page's are (gtk_notify.cpp).
  RequestingDocument m_requester;
};

// Connects the web view's navigation, load and process signals to the gate.
void connect_view_signals(GtkWebView& view);
// The window's everyday features, each in its own gtk_*.cpp: history by
// keys, mouse and menu; the find bar over the page; printing; desktop
// notifications; spelling. Called once the view is packed.
void add_window_features(GtkWebView& view);
void connect_history(GtkWebView& view);       // gtk_history.cpp
void update_history_items(GtkWebView& view);  // gtk_history.cpp
void attach_find_bar(GtkWebView& view);       // gtk_find.cpp
void connect_printing(GtkWebView& view);      // gtk_print.cpp
void connect_notifications(GtkWebView& view); // gtk_notify.cpp
void connect_spelling(GtkWebView& view);      // gtk_spelling.cpp
void connect_context_menu(GtkWebView& view);  // gtk_context_menu.cpp
// Makes the page hidden while nobody can see the window.
void watch_sight(GtkWebView& view);           // gtk_visibility.cpp
void attach_download_bar(GtkWebView& view);   // gtk_downloads.cpp
void connect_login(GtkWebView& view);         // gtk_login.cpp
// Context-wide part, before the first view.
void setup_notifications(GtkApp& app);        // gtk_notify.cpp
// Test builds: one line to the test's events file, if it named one.
void test_event(const GtkApp& app, const std::string& line);
// While a start is traced: the page's own marks (gtk_trace.cpp).
void connect_start_trace(WebKitUserContentManager* ucm);
// Loads and their failures (gtk_loading.cpp): the progress line, the time
// limit and the failure page with its tries again.
void attach_loading(GtkWebView& view);
void loading_started(GtkWebView& view);
void loading_answered(GtkWebView& view);  // committed: the server answered
void loading_finished(GtkWebView& view);
// The engine refused the certificate of the address being loaded.
void note_untrusted(GtkWebView& view, const std::string& uri);
// What the window knows of why this load failed better than the engine's
// error says: a certificate refused, the time limit.
std::optional<LoadFailureKind> known_failure(GtkWebView& view, const std::string& uri);
// Shows the failure page for `uri`; false where there is none to show.
bool show_failure_page(GtkWebView& view, const std::string& uri, LoadFailureKind kind);
// Sizes the window and its page's least size for the screen it is on.
void fit_to_screen(GtkWebView& view);                   // gtk_window.cpp
// Connects the window's geometry and lifetime signals.
void connect_window_signals(GtkWebView& view);
// Starts loading or compiling the window's document filter; the gate hears
// when it is in place.
void start_document_filter(GtkApp& app, GtkWebView& view);

// ---- the application (gtk_app.cpp) ---------------------------------------------

class GtkApp final : public App {
 public:
  explicit GtkApp(AppConfig config) : m_config(std::move(config)) {}

  bool init(std::string* error);
  int run_loop();

  WebView* window(std::string_view label) override;
  bool create_window(const WindowOptions& options, std::string* error) override;       // gtk_window.cpp
  bool set_menu(const std::vector<Submenu>& menu, std::string* error) override;  // gtk_menu.cpp
  void on_menu(std::function<void(App&, const std::string&)> handler) override {
    m_menu_handler = std::move(handler);
  }
  std::string restart() override;
  void quit() override;
  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  std::optional<std::string> spawn(std::function<void()> fn) override;
  std::optional<std::string> open_uri(const std::string& uri) override;

  const AppConfig& config() const { return m_config; }
  // Where WebKit keeps the compiled document filters (below the cache folder).
  const std::string& filter_folder() const { return m_filter_folder; }
  GtkWebView* find(WebKitWebView* view);
  void menu_chosen(const std::string& id) {
    if (m_menu_handler) m_menu_handler(*this, id);
  }
  void save_window_states();
  // A message of the bridge's trusted half (gtk_bridge.cpp).
  void script_message(GtkWebView& view, JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitWebContext* m_context = nullptr;
  bool m_automation = false;
  // Which origins may notify (gtk_notify.cpp).
  std::unique_ptr<NotificationPolicy> m_notifications;
  bool m_spelling_on = false;
  desktop::WindowStates m_saved_states;
  // The first embedded page has had its hint to connect ahead.
  bool m_early_hint_given = false;
  // Downloads under way, each with a reference (gtk_downloads.cpp).
  std::vector<WebKitDownload*> m_downloads;
  // The question whether to quit while they run, while it is open.
  GtkWidget* m_quit_prompt = nullptr;

 protected:
  void* state_ptr() override { return m_config.state.get(); }

 private:
  void setup_context();
  void activate();

  AppConfig m_config;
  GtkApplication* m_gapp = nullptr;
  std::unique_ptr<desktop::InstanceGuard> m_instance;
  std::filesystem::path m_exe;
  std::optional<std::filesystem::path> m_state_file;
  std::string m_filter_folder;
  std::vector<std::unique_ptr<GtkWebView>> m_windows;
  std::function<void(App&, const std::string&)> m_menu_handler;
  bool m_setup_done = false;
};

// ---- embedded pages (gtk_assets.cpp) ------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer app);

// ---- downloads (gtk_downloads.cpp) ---------------------------------------------

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer app);
// A response the engine will save rather than show: its download has its
// bytes coming and requests nothing more.
void note_download_response(GtkWebView& view, WebKitResponsePolicyDecision* decision);
// While downloads run, asks the user whether to quit all the same and
// answers true; `then` runs once the user has said yes, after the downloads
// are cancelled. False (and `then` never runs): nothing to ask, quit now.
bool ask_before_quitting(GtkApp& app, GtkWindow* parent, std::function<void()> then);
// Ends every running download as failed: its files removed, its window's
// handlers told.
void cancel_downloads(GtkApp& app);

// ---- the IPC bridge (gtk_bridge.cpp) ------------------------------------------

inline constexpr const char* BRIDGE_WORLD = "tavo-bridge";
inline constexpr const char* BRIDGE_HANDLER = "tavo";

void on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer view);

}  // namespace tavo::shell
