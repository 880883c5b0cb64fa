// The webview shell over GTK 3 and WebKitGTK 4.1. This is the only file that
// includes GTK or WebKit; everything above it sees shell/app.h.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "desktop/paths.h"
#include "desktop/restart.h"
#include "desktop/single_instance.h"
#include "desktop/tasks.h"
#include "desktop/url_opener.h"
#include "desktop/window_state.h"
#include "shell/app.h"
#include "url/url.h"

namespace tavo::shell {

extern const std::string_view BRIDGE_WORLD_JS;
extern const std::string_view BRIDGE_PAGE_JS;

namespace {

constexpr const char* BRIDGE_WORLD = "tavo-bridge";
constexpr const char* BRIDGE_HANDLER = "tavo";
constexpr const char* OPENER_COMMAND = "opener:open";
// WebKit's error code for a load stopped by a content filter; the public
// enumeration has no name for it.
constexpr int POLICY_ERROR_CONTENT_BLOCKED = 104;
constexpr const char* REFUSED = "Diese Seite darf keine Befehle der App aufrufen.";

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

// Runs `fn` on the main loop at default priority after everything posted
// before it. (g_main_context_invoke would run it at once when called on the
// main thread and so overtake earlier posts.)
void post_to_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 0,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool page_matches(const PagePattern& pattern, const url::Url& page) {
  if (page.scheme != pattern.scheme || !page.has_host) return false;
  if (!pattern.subdomains) return page.host == pattern.host;
  const std::string suffix = "." + pattern.host;
  return page.host.size() > suffix.size() && page.host.ends_with(suffix);
}

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

class GtkApp;

// ---- one window with its web view -------------------------------------------

class GtkWebView final : public WebView {
 public:
  GtkWebView(GtkApp& app, WindowSpec spec) : m_app(app), m_spec(std::move(spec)) {}

  const std::string& label() const override { return m_spec.label; }
  void evaluate(const std::string& script) override {
    if (!m_view) return;
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  void set_zoom(double factor) override {
    if (m_view) webkit_web_view_set_zoom_level(m_view, factor);
  }
  void present() override {
    if (!m_window) return;
    gtk_window_deiconify(m_window);
    gtk_window_present(m_window);
  }

  bool may_show(const std::string& uri) const { return !m_spec.may_show || m_spec.may_show(uri); }
  bool navigate(const std::string& uri) { return !m_spec.navigation || m_spec.navigation(*this, uri); }

  GtkApp& m_app;
  WindowSpec m_spec;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  GtkWidget* m_box = nullptr;
  GtkWidget* m_menubar = nullptr;
  GtkAccelGroup* m_accels = nullptr;
  bool m_restored = false;

  // Geometry while neither maximised nor full screen, and the flags.
  desktop::WindowState m_state;
  // The newest navigation let through: at the start of a page-initiated
  // load the view still reports the previous page.
  std::string m_pending_uri;
  // The main frame is loading an address the window may not show: it ends
  // refused, so neither its start nor its end is a page of the window.
  bool m_refused_load = false;
  // The document filter is still being prepared: until it is in place, an
  // https address the window may not show is refused at once, frame or not.
  bool m_filter_pending = false;
  // The newest address let through for judging at its response. When the
  // document filter stops it, WebKit reports the failure under the address
  // the load began with, which for a server redirect is another one.
  std::string m_deferred_uri;
  // When the page's process last ended unasked (monotonic microseconds).
  gint64 m_last_crash = 0;
};

// ---- the answer to one command ----------------------------------------------

class GtkReply final : public Reply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkReply() override {
    // Never leave the page's promise hanging.
    if (m_reply) finish(false, "Der Befehl hat keine Antwort gegeben.");
    post_to_main([c = m_context] { g_object_unref(c); });
  }
  void resolve(Json value) override { finish(true, value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  void reject(std::string text) override { finish(false, std::move(text)); }

 private:
  void finish(bool ok, std::string text) {
    WebKitScriptMessageReply* reply;
    {
      std::lock_guard lock(m_mutex);
      reply = std::exchange(m_reply, nullptr);
    }
    if (!reply) return;  // answered already
    JSCContext* context = JSC_CONTEXT(g_object_ref(m_context));
    post_to_main([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // A JSON text: the trusted half of the bridge parses it.
        GPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::mutex m_mutex;
  WebKitScriptMessageReply* m_reply;
  JSCContext* m_context;
};

// ---- the application -------------------------------------------------------

class GtkApp final : public App {
 public:
  explicit GtkApp(AppConfig config) : m_config(std::move(config)) {}

  bool init(std::string* error);
  int run_loop();

  WebView* window(std::string_view label) override {
    for (auto& w : m_windows)
      if (w->label() == label && w->m_view) return w.get();
    return nullptr;
  }
  bool create_window(const WindowSpec& spec, std::string* error) override;
  bool set_menu(const std::vector<Submenu>& menu, std::string* error) override;
  void on_menu(std::function<void(App&, const std::string&)> handler) override {
    m_menu_handler = std::move(handler);
  }
  std::string restart() override {
    save_window_states();
    // The instance claim is released with the process image.
    return desktop::restart(m_exe, m_config.argv);
  }
  void quit() override {
    save_window_states();
    if (m_gapp) g_application_quit(G_APPLICATION(m_gapp));
  }
  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  void spawn(std::function<void()> fn) override {
    if (auto err = desktop::spawn(fn)) {
      // No thread to be had: do the work where we are rather than drop it.
      std::fprintf(stderr, "%s: no background task: %s\n", m_config.name.c_str(), err->c_str());
      fn();
    }
  }
  std::optional<std::string> open_uri(const std::string& uri) override { return desktop::open_uri(uri); }

  const AppConfig& config() const { return m_config; }
  GtkWebView* find(WebKitWebView* view) {
    for (auto& w : m_windows)
      if (w->m_view == view) return w.get();
    return nullptr;
  }
  void menu_chosen(const std::string& id) {
    if (m_menu_handler) m_menu_handler(*this, id);
  }
  void save_window_states();
  void script_message(GtkWebView& view, JSCValue* message, WebKitScriptMessageReply* reply);
  void activate();

  WebKitWebContext* m_context = nullptr;
  bool m_automation = false;

 protected:
  void* state_ptr() override { return m_config.state.get(); }

 private:
  void setup_context();

  AppConfig m_config;
  GtkApplication* m_gapp = nullptr;
  std::unique_ptr<desktop::InstanceGuard> m_instance;
  std::filesystem::path m_exe;
  std::optional<std::filesystem::path> m_state_file;
  desktop::WindowStates m_saved_states;
  std::vector<std::unique_ptr<GtkWebView>> m_windows;
  std::function<void(App&, const std::string&)> m_menu_handler;
  bool m_setup_done = false;
};

// ---- embedded pages -----------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
  const Asset* found = nullptr;
  if (parsed && parsed->host == "localhost" && path)
    for (const auto& asset : app->config().assets)
      if (asset.path == path) found = &asset;
  if (!found) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // Stored compressed, served plain.
  GBytes* bytes = g_bytes_new_static(found->gzip.data(), found->gzip.size());
  GPtr<GInputStream> raw(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<GZlibDecompressor> inflate(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  GPtr<GInputStream> plain(g_converter_input_stream_new(raw.get(), G_CONVERTER(inflate.get())));
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(plain.get(), -1));
  webkit_uri_scheme_response_set_content_type(response.get(), found->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- navigation -------------------------------------------------------------
//
// WebKit asks before every navigation, but does not say whether it is the
// page's or one of its frames'. Frames may show what the page embeds (a map,
// a video), so an https address the window may not show is let through at
// first and judged when its response says whether it is the main document;
// a failure before that is judged in load-failed. Everything else is judged
// at once, so a refused plain-http or non-web address never gets a request.

// A new window is always top-level; the one window takes it instead. What
// it may show loads in it (judged again as a navigation), except data: and
// about: addresses: WebKit does not let a page put those into the top frame,
// and a load through the API would go around that. The rest goes to the
// navigation handler.
void take_new_window_request(GtkWebView& view, WebKitWebView* wv, const std::string& uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme == "data" || scheme == "about") return;
  if (view.may_show(uri))
    webkit_web_view_load_uri(wv, uri.c_str());
  else
    view.navigate(uri);
}

gboolean on_decide_policy(WebKitWebView* wv, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!view.may_show(uri) && uri.starts_with("https://") && !view.m_filter_pending) {
        view.m_pending_uri = uri;
        view.m_deferred_uri = uri;
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (view.navigate(uri)) {
        view.m_pending_uri = uri;
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      take_new_window_request(view, wv, uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      const std::string uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
      if (view.may_show(uri)) return FALSE;  // WebKit's own handling (page or download)
      view.navigate(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- top-level document filter ---------------------------------------------
//
// The navigation decision cannot tell the window's own document from a
// frame's, so a refused https address gets as far as its response. A content
// filter can: it stops top-level document requests that match none of the
// allowed patterns in the web process, before anything is sent, and leaves
// frames alone. The load then fails and load-failed judges it as usual.

std::string document_filter_rules(const std::vector<std::string>& allowed) {
  using nlohmann::json;
  json rules = json::array();
  auto rule = [&rules](const std::string& pattern, const char* action) {
    json trigger = {{"url-filter", pattern},
                    {"resource-type", json::array({"document"})},
                    {"load-context", json::array({"top-frame"})}};
    rules.push_back({{"trigger", std::move(trigger)}, {"action", {{"type", action}}}});
  };
  rule(".*", "block");
  for (const auto& pattern : allowed) rule(pattern, "ignore-previous-rules");
  return rules.dump();
}

// The compiled filter is kept under a name that changes with its rules, so
// a start loads it instead of compiling it again.
std::string filter_identifier(const std::string& label, const std::string& rules) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : rules) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "top-level-documents-" + label + "-" + hex;
}

struct FilterJob {
  GtkApp* app;
  std::string label;
  std::string identifier;
  std::string rules;
  GPtr<WebKitUserContentFilterStore> store;
};

// Installs the filter (or, failing that, says so) and ends the strict
// decisions of the time before.
void filter_ready(FilterJob& job, WebKitUserContentFilter* filter, GError* err);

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

// window.open(): never a second window.
GtkWidget* on_create(WebKitWebView* wv, WebKitNavigationAction* action, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  take_new_window_request(view, wv, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  // Refused by policy, turned into a download, or superseded: nothing to show.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return TRUE;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, POLICY_ERROR_CONTENT_BLOCKED) && !view.m_deferred_uri.empty()) {
    // The document filter stopped the window's own document: the refusal
    // the response would have brought, before anything was sent.
    view.navigate(std::exchange(view.m_deferred_uri, std::string()));
    return TRUE;
  }
  const std::string uri = failing_uri ? failing_uri : "";
  if (view.may_show(uri)) return FALSE;  // WebKit's error page
  // A navigation let through for judging that failed before its response:
  // the window does not show it.
  view.navigate(uri);
  return TRUE;
}

void on_load_changed(WebKitWebView* wv, WebKitLoadEvent event, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (!view.m_spec.page_load) return;
  if (event == WEBKIT_LOAD_STARTED) {
    std::string uri = std::exchange(view.m_pending_uri, std::string());
    if (uri.empty() && webkit_web_view_get_uri(wv)) uri = webkit_web_view_get_uri(wv);
    view.m_refused_load = !uri.empty() && !view.may_show(uri);
    if (view.m_refused_load) return;
    view.m_spec.page_load(view, LoadPhase::started, uri);
  } else if (event == WEBKIT_LOAD_REDIRECTED || event == WEBKIT_LOAD_COMMITTED) {
    // A refused address that redirected to one the window may show is a
    // page after all: its start counts from here.
    const char* uri = webkit_web_view_get_uri(wv);
    if (view.m_refused_load && uri && view.may_show(uri)) {
      view.m_refused_load = false;
      view.m_spec.page_load(view, LoadPhase::started, uri);
    }
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (std::exchange(view.m_refused_load, false)) return;
    const char* uri = webkit_web_view_get_uri(wv);
    view.m_spec.page_load(view, LoadPhase::finished, uri ? uri : "");
  }
}

// The page's process ended unasked (some addresses make the engine's page
// process crash): the window would stay blank, so it starts over on its
// first page. Not again within half a minute, so a page that crashes the
// engine at once does not keep the machine busy.
void on_web_process_terminated(WebKitWebView* wv, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  const bool recently = view.m_last_crash != 0 && now - view.m_last_crash < 30 * G_USEC_PER_SEC;
  view.m_last_crash = now;
  std::fprintf(stderr, "%s: the page's process ended (%s)%s\n", view.m_app.config().name.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash",
               recently ? "" : "; starting over on the first page");
  if (!recently) webkit_web_view_load_uri(wv, view.m_spec.url.c_str());
}

// ---- the IPC bridge ---------------------------------------------------------

void on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  view.m_app.script_message(view, message, reply);
}

void GtkApp::script_message(GtkWebView& view, JSCValue* message, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<GtkReply>(raw_reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) return reply->reject(REFUSED);
  gchar* text = jsc_value_to_string(message);
  const Json request = Json::parse(text, nullptr, false);
  g_free(text);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string() ||
      !request.contains("href") || !request["href"].is_string())
    return reply->reject(REFUSED);

  // Who is calling: the top-level page of this window, by the address its
  // trusted half read. Only granted pages of the granted window may call.
  const Grant& grant = m_config.grant;
  const auto page = url::parse(request["href"].get<std::string>());
  bool granted = view.label() == grant.window && page.has_value();
  if (granted) {
    granted = false;
    for (const auto& pattern : grant.pages) granted = granted || page_matches(pattern, *page);
  }
  if (!granted) return reply->reject(REFUSED);

  const std::string name = request["cmd"].get<std::string>();
  const Json args = request.contains("args") && request["args"].is_object() ? request["args"] : Json::object();

  if (name == OPENER_COMMAND) {
    if (!args.contains("url") || !args["url"].is_string())
      return reply->reject("Der Link hat keine Adresse.");
    const std::string uri = args["url"].get<std::string>();
    const std::string scheme = scheme_of(uri);
    bool allowed = false;
    for (const auto& s : grant.opener_schemes) allowed = allowed || s == scheme;
    if (!allowed) return reply->reject("Dieser Link lässt sich nicht außerhalb der App öffnen.");
    if (auto err = open_uri(uri)) return reply->reject(*err);
    return reply->resolve(nullptr);
  }

  const Command* command = nullptr;
  for (const auto& c : m_config.commands)
    if (c.name == name) command = &c;
  bool allowed = false;
  for (const auto& c : grant.commands) allowed = allowed || c == name;
  if (!command) return reply->reject("Unbekannter Befehl „" + name + "“.");
  if (!allowed) return reply->reject(REFUSED);
  for (const auto& arg : command->string_args)
    if (!args.contains(arg) || !args[arg].is_string())
      return reply->reject("Befehl „" + name + "“: das Argument „" + arg + "“ fehlt oder ist kein Text.");
  command->run(*this, args, std::move(reply));
}

// ---- downloads --------------------------------------------------------------

struct DownloadState {
  GtkApp* app;
  bool failed = false;
  std::optional<std::filesystem::path> path;
};

// Takes `path` for this download: an existing file is never touched, and a
// name another download has just taken counts as taken.
bool reserve(const std::filesystem::path& path, int* error) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  ::close(fd);
  return true;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  GtkWebView* view = state->app->find(webkit_download_get_web_view(download));
  if (!view || !view->m_spec.downloads.requested) return FALSE;
  const std::string source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const auto folder = desktop::download_dir().value_or(g_get_tmp_dir());
  const std::filesystem::path proposed = folder / (suggested ? suggested : "");

  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto destination = view->m_spec.downloads.requested(*view, source, proposed);
    int error = 0;
    if (reserve(destination, &error)) {
      state->path = destination;
      // Our own empty reservation is what gets overwritten.
      webkit_download_set_allow_overwrite(download, TRUE);
      gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
      webkit_download_set_destination(download, uri);
      g_free(uri);
      return TRUE;
    }
    if (error != EEXIST) break;
  }
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadState*>(data)->failed = true; }

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  bool success = !state->failed;
  if (success) {
    // A body shorter than announced ends without an error: not a success.
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 expected = response ? webkit_uri_response_get_content_length(response) : 0;
    if (expected > 0 && webkit_download_get_received_data_length(download) < expected) success = false;
  }
  if (!success && state->path) ::unlink(state->path->c_str());  // our reservation or a partial file

  GtkWebView* view = state->app->find(webkit_download_get_web_view(download));
  if (view && view->m_spec.downloads.finished) {
    const std::string source = webkit_uri_request_get_uri(webkit_download_get_request(download));
    view->m_spec.downloads.finished(*view, source, state->path, success);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = new DownloadState{static_cast<GtkApp*>(data), false, std::nullopt};
  g_object_set_data_full(G_OBJECT(download), "tavo-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

// ---- window state -----------------------------------------------------------

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (!view.m_state.maximized && !view.m_state.fullscreen) {
    int x, y, w, h;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    view.m_state.x = x;
    view.m_state.y = y;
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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWebView*>(data)->m_app.save_window_states();
  return FALSE;
}

// A closed window is gone for good: lookups by label no longer find it, and
// nothing touches its widgets afterwards.
void on_destroy(GtkWidget*, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  view.m_window = nullptr;
  view.m_view = nullptr;
}

void GtkApp::save_window_states() {
  if (!m_state_file) return;
  auto states = m_saved_states;
  for (auto& w : m_windows) {
    if (!w->m_window) continue;
    w->m_state.visible = gtk_widget_get_visible(GTK_WIDGET(w->m_window));
    w->m_state.decorated = gtk_window_get_decorated(w->m_window);
    states[w->label()] = w->m_state;
  }
  // A state that cannot be saved only costs the next start its place.
  if (auto err = desktop::save_window_states(*m_state_file, states))
    std::fprintf(stderr, "%s: window state not saved: %s\n", m_config.name.c_str(), err->c_str());
}

// ---- building ---------------------------------------------------------------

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

// Pages see prefers-color-scheme: dark when GTK prefers a dark theme. GTK 3
// does not follow the desktop's colour preference by itself, so read it
// (and its changes) from the desktop's settings where they exist.
void follow_colour_preference() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");  // lives as long as the app
  // GTK's own preference (its settings file) stands while the desktop names none.
  gboolean gtk_prefers_dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &gtk_prefers_dark, nullptr);
  auto apply = +[](GSettings* s, const gchar*, gpointer own) {
    gchar* scheme = g_settings_get_string(s, "color-scheme");
    gboolean dark = GPOINTER_TO_INT(own);
    if (g_strcmp0(scheme, "prefer-dark") == 0) dark = TRUE;
    if (g_strcmp0(scheme, "prefer-light") == 0) dark = FALSE;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    g_free(scheme);
  };
  apply(settings, nullptr, GINT_TO_POINTER(gtk_prefers_dark));
  g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(apply), GINT_TO_POINTER(gtk_prefers_dark));
}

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
                                [this](std::vector<std::string> a, std::string c) {
                                  if (m_config.second_instance) m_config.second_instance(*this, std::move(a), std::move(c));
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

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    *error = std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)");
    return false;
  }
  g_set_prgname(m_config.app_id.c_str());
  g_set_application_name(m_config.name.c_str());
  // WM_CLASS, which launchers match against the desktop entry.
  gdk_set_program_class(m_config.app_id.c_str());
  follow_colour_preference();

  if (auto dir = desktop::config_dir(m_config.app_id)) {
    m_state_file = *dir / desktop::WINDOW_STATE_FILE;
    m_saved_states = desktop::load_window_states(*m_state_file);
  }

  setup_context();

  m_gapp = gtk_application_new(m_config.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(m_gapp, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     static_cast<GtkApp*>(self)->activate();
                   }),
                   this);
  return true;
}

void GtkApp::setup_context() {
  const std::string data = std::string(g_get_user_data_dir()) + "/" + m_config.app_id;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + m_config.app_id;
  GPtr<WebKitWebsiteDataManager> manager(
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Keeps the dashboard's login across restarts.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               (data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  m_context = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_register_uri_scheme(m_context, m_config.asset_scheme.c_str(), serve_asset, this, nullptr);
  g_signal_connect(m_context, "download-started", G_CALLBACK(on_download_started), this);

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
  if (m_config.setup && !m_config.setup(*this, &error)) {
    std::fprintf(stderr, "%s: set-up failed: %s\n", m_config.name.c_str(), error.c_str());
    std::abort();
  }
  g_application_release(G_APPLICATION(m_gapp));
}

int GtkApp::run_loop() {
  // The window state was saved where the app ended: close, quit or restart.
  return g_application_run(G_APPLICATION(m_gapp), 0, nullptr);
}

bool GtkApp::create_window(const WindowSpec& spec, std::string* error) {
  if (window(spec.label)) {
    *error = "a window labelled " + spec.label + " exists already";
    return false;
  }
  auto owned = std::make_unique<GtkWebView>(*this, spec);
  GtkWebView& view = *owned;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The trusted half of the bridge, in its own world, top frame only; then
  // the page-side half and the app's own script in the page's world.
  GPtr<WebKitUserScript> world_script(nullptr), page_script(nullptr), init_script(nullptr);
  const std::string world_js(BRIDGE_WORLD_JS), page_js(BRIDGE_PAGE_JS);
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(world_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr),
      webkit_user_script_new(page_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_new(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
  };
  for (auto* script : scripts) {
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), &view);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_HANDLER, BRIDGE_WORLD);

  view.m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                             ucm, "is-controlled-by-automation", m_automation, nullptr));
  g_object_unref(ucm);
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.m_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view.m_view, "decide-policy", G_CALLBACK(on_decide_policy), &view);
  g_signal_connect(view.m_view, "create", G_CALLBACK(on_create), &view);
  g_signal_connect(view.m_view, "load-changed", G_CALLBACK(on_load_changed), &view);
  g_signal_connect(view.m_view, "load-failed", G_CALLBACK(on_load_failed), &view);
  g_signal_connect(view.m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &view);
  gtk_widget_set_size_request(GTK_WIDGET(view.m_view), spec.min_width, spec.min_height);

  view.m_window = GTK_WINDOW(gtk_application_window_new(m_gapp));
  gtk_window_set_title(view.m_window, spec.title.c_str());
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

  // Restore what was saved for this label, else the initial size.
  view.m_state.width = spec.width;
  view.m_state.height = spec.height;
  if (auto saved = m_saved_states.find(spec.label); saved != m_saved_states.end()) {
    view.m_state = saved->second;
    view.m_restored = true;
  }
  gtk_window_set_default_size(view.m_window, view.m_state.width, view.m_state.height);
  if (view.m_restored && view.m_state.x && view.m_state.y)
    gtk_window_move(view.m_window, *view.m_state.x, *view.m_state.y);
  gtk_window_set_decorated(view.m_window, view.m_state.decorated);
  const bool maximized = view.m_state.maximized, fullscreen = view.m_state.fullscreen;
  if (maximized) gtk_window_maximize(view.m_window);
  if (fullscreen) gtk_window_fullscreen(view.m_window);
  g_signal_connect(view.m_window, "configure-event", G_CALLBACK(on_configure), &view);
  g_signal_connect(view.m_window, "window-state-event", G_CALLBACK(on_window_state), &view);
  g_signal_connect(view.m_window, "delete-event", G_CALLBACK(on_delete), &view);
  g_signal_connect(view.m_window, "destroy", G_CALLBACK(on_destroy), &view);

  m_windows.push_back(std::move(owned));
  // The first load goes first: it starts the page's process, which then
  // comes up while GTK builds and shows the window.
  if (spec.top_level_documents.empty()) {
    webkit_web_view_load_uri(view.m_view, spec.url.c_str());
  } else {
    // The first page (the app's own) does not wait for the filter; until it
    // is in place the navigation decision is strict instead.
    view.m_filter_pending = true;
    webkit_web_view_load_uri(view.m_view, spec.url.c_str());
    const std::string folder = std::string(g_get_user_cache_dir()) + "/" + m_config.app_id + "/content-filters";
    std::string rules = document_filter_rules(spec.top_level_documents);
    std::string identifier = filter_identifier(spec.label, rules);
    auto* job = new FilterJob{this, spec.label, std::move(identifier), std::move(rules),
                              GPtr<WebKitUserContentFilterStore>(webkit_user_content_filter_store_new(folder.c_str()))};
    webkit_user_content_filter_store_load(job->store.get(), job->identifier.c_str(), nullptr, filter_loaded, job);
  }
  // The program's only window is never left hidden.
  gtk_widget_show_all(GTK_WIDGET(view.m_window));
  return true;
}

void filter_ready(FilterJob& job, WebKitUserContentFilter* filter, GError* err) {
  auto* target = static_cast<GtkWebView*>(job.app->window(job.label));
  if (filter && target && target->m_view)
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(target->m_view), filter);
  if (!filter) {
    // A full disk, say. The navigation handler still refuses such a
    // document at its response; it is only no longer stopped before.
    std::fprintf(stderr, "%s: no document filter: %s\n", job.app->config().name.c_str(),
                 err ? err->message : "unknown error");
  }
  g_clear_error(&err);
  if (filter) webkit_user_content_filter_unref(filter);
  if (target) target->m_filter_pending = false;
}

bool GtkApp::set_menu(const std::vector<Submenu>& menu, std::string* error) {
  auto* view = static_cast<GtkWebView*>(window(m_config.grant.window));
  if (!view) {
    *error = "no window for the menu";
    return false;
  }
  if (view->m_menubar) gtk_widget_destroy(view->m_menubar);
  if (!view->m_accels) {
    view->m_accels = gtk_accel_group_new();
    gtk_window_add_accel_group(view->m_window, view->m_accels);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), view->m_accels);
    for (const auto& item : sub.items) {
      if (item.kind == MenuItem::Kind::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      std::vector<std::string> accels = item.accels;
      if (item.kind == MenuItem::Kind::quit && accels.empty()) accels.push_back("<Control>q");
      const size_t shown = accels.empty() ? 0 : 1;
      accels.insert(accels.end(), item.hidden_accels.begin(), item.hidden_accels.end());
      for (size_t i = 0; i < accels.size(); ++i) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accels[i].c_str(), &key, &mods);
        if (key == 0) {
          gtk_widget_destroy(bar);
          *error = "bad accelerator " + accels[i];
          return false;
        }
        // The first is shown beside the label; the others only work.
        gtk_widget_add_accelerator(entry, "activate", view->m_accels, key, mods,
                                   i < shown ? GTK_ACCEL_VISIBLE : GtkAccelFlags(0));
      }
      if (item.kind == MenuItem::Kind::quit) {
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                           static_cast<GtkApp*>(self)->quit();
                         }),
                         this);
      } else {
        auto* id = g_strdup(item.id.c_str());
        g_object_set_data_full(G_OBJECT(entry), "tavo-menu-id", id, g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           auto* chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tavo-menu-id"));
                           static_cast<GtkApp*>(self)->menu_chosen(chosen);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  view->m_menubar = bar;
  gtk_box_pack_start(GTK_BOX(view->m_box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  // The initial size is the page's: make room for the menu bar.
  if (!view->m_restored && !view->m_state.maximized) {
    int natural = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &natural);
    gtk_window_resize(view->m_window, view->m_spec.width, view->m_spec.height + natural);
  }
  return true;
}

}  // namespace

std::unique_ptr<App> build(AppConfig config, std::string* error) {
  auto app = std::make_unique<GtkApp>(std::move(config));
  if (!app->init(error)) return nullptr;
  return app;
}

int run(std::unique_ptr<App> app) { return static_cast<GtkApp*>(app.get())->run_loop(); }

}  // namespace tavo::shell
