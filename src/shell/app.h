// The webview application shell: one narrow interface between the system
// and GTK/WebKitGTK. Nothing here knows companies or dashboards; the GTK
// implementation lives in the gtk_*.cpp files, the only ones that include
// GTK or WebKit headers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/load_failure.h"

namespace tavo::shell {

// Insertion-ordered, so answers keep the member order they are built in.
using Json = nlohmann::ordered_json;

class App;

// ---- commands ---------------------------------------------------------------

// The answer to one command invocation: a JSON value, or an error text with
// which the page's promise is rejected (the text itself, not an Error).
// May be handed to any thread; the answer is delivered on the main thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string text) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

struct Command {
  std::string name;
  // Arguments that must be present and JSON strings; the bridge rejects the
  // call before `run` otherwise.
  std::vector<std::string> string_args;
  // Runs on the main thread with the checked arguments.
  std::function<void(App&, const Json& args, ReplyPtr reply)> run;
};

// Which top-level pages of which window may call which commands.
struct Grant {
  std::string window;
  // Whether the grant covers this top-level page (its address); none
  // without it.
  std::function<bool(const std::string& page)> covers;
  // The operations they may call: commands, and the URL opener's own.
  std::vector<std::string> commands;
  // Whether the URL opener may hand this address to the system; nothing
  // goes out without it.
  std::function<bool(const std::string& uri)> may_open;
  // The opener's page-side link handler offers it the links whose address
  // (serialised) begins with one of these.
  std::vector<std::string> opener_prefixes;
};

// ---- windows ----------------------------------------------------------------

// A page started loading, finished, or failed (then the window shows the
// failure page instead).
enum class LoadPhase { started, finished, failed };

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  // Posts `script` for evaluation in the top-level page; does not wait,
  // errors are dropped. Main thread.
  virtual void evaluate(const std::string& script) = 0;
  virtual void set_zoom(double factor) = 0;
  // De-iconifies the window, then brings it to the front with focus. With
  // the activation token of a launch (a later copy's), the desktop lets it
  // take the focus where it prevents focus stealing (Wayland); without one
  // it may only mark the window as wanting attention.
  virtual void present(const std::string& activation_token = {}) = 0;
  // One step back or forward in the window's history; nothing when there
  // is none. Every step is a navigation like any other.
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
  // Stops the load under way, if any.
  virtual void stop() = 0;
  // Opens the find bar over the page, with the focus in its field.
  virtual void find() = 0;
  // Prints the page through the system's print dialog.
  virtual void print() = 0;
  // Full screen on or off, as the F11 key does.
  virtual void toggle_full_screen() = 0;
};

// While a download runs, the web view writes to its destination's name
// with a temporary suffix of this many bytes (".wkdownload"); a destination
// name must leave room for it within the file system's limit.
inline constexpr std::size_t DOWNLOAD_NAME_RESERVE = 11;

struct DownloadHandlers {
  // A download was requested; answers the destination (an absolute path).
  // `proposed` is the web view's proposal in the download folder.
  std::function<std::filesystem::path(WebView&, const std::string& source,
                                      const std::filesystem::path& proposed)>
      requested;
  // It ended: its path if it had one, and whether it succeeded. A failed,
  // cancelled or short download leaves no file behind.
  std::function<void(WebView&, const std::string& source,
                     const std::optional<std::filesystem::path>& path, bool success)>
      finished;
};

// What a window is made with: its label, title, first address and sizes,
// and the app's rules and handlers for what happens in it.
struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;
  int width = 800, height = 600;          // inner size when nothing is saved
  int min_width = 0, min_height = 0;
  std::string init_script;                // top-level documents only, before page scripts
  // Whether the window may show an address; pure, asked as often as needed.
  std::function<bool(const std::string& uri)> may_show;
  // Asked once for every top-level navigation and new-window request, with
  // its effects (logging; with `send_out`, sending a refused address to the
  // desktop's handler); true lets it through. Sub-frame navigations are the
  // page's business.
  std::function<bool(WebView&, const std::string& uri, bool send_out)> navigation;
  // Whether `navigation` sends this address to the desktop when it refuses
  // it; pure. Without a user gesture such a navigation is refused and logged
  // at once, but sent only once it is known to be the window's own: a frame
  // may not launch programs on the desktop unasked.
  std::function<bool(const std::string& uri)> may_send_out;
  // Sends an address whose refusal was logged without sending it.
  std::function<void(WebView&, const std::string& uri)> send_out;
  std::function<void(WebView&, LoadPhase, const std::string& uri)> page_load;
  // The page shown in place of one of the window's own that failed to load,
  // under the failed address (so back, forward and reload work as for the
  // page itself): a whole HTML document, or "" for the engine's own. It
  // runs no command of the bridge the address would have.
  std::function<std::string(const std::string& uri, LoadFailureKind kind)> failure_page;
  // While such a page shows, the window tries the address again when the
  // network comes back, after the machine wakes up, and after these pauses
  // (seconds; the last repeats) while it can be seen.
  std::vector<int> retry_pauses = RETRY_PAUSES;
  // A load that has had no answer at all for this long fails as timed out.
  int stall_seconds = STALL_SECONDS;
  DownloadHandlers downloads;
  // Where the window's own document may be fetched from: regular
  // expressions (the content-filter dialect: no alternation, no counted
  // repetition, case-insensitive) over the serialised address. When set,
  // a top-level document request matching none of them is stopped inside
  // the web process before it is sent, so an address that `navigation`
  // lets through for judging at its response never reaches the network
  // from the window itself; frames are not affected. It must match every
  // address that may_show accepts. Until that filter is in place (and for
  // good when it cannot be built, or this is empty) the window's gate is
  // strict: an unasked address it may not show is refused at once.
  std::vector<std::string> top_level_documents;
};

// ---- menu -------------------------------------------------------------------

struct MenuItem {
  enum class Kind { normal, separator, quit };
  Kind kind = Kind::normal;
  std::string id;
  std::string label;
  // GTK accelerator names; the first is shown beside the label.
  std::vector<std::string> accels;
  bool enabled = true;
  // Keys that choose the item without being shown in the menu.
  std::vector<std::string> hidden_accels = {};
  // While the item is enabled, beyond `enabled`: greyed (and its keys
  // left to the page) whenever the window's history has no step that way.
  // Or while a page is loading.
  enum class When { always, can_go_back, can_go_forward, loading };
  When when = When::always;
  // The letter of `label` that, with the menu open, chooses the item; it is
  // underlined where the desktop shows mnemonics. Empty: none.
  std::string mnemonic = {};
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
  // The letter of `label` that opens the menu with Alt.
  std::string mnemonic = {};
};

// ---- the application --------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  // Main thread.
  virtual WebView* window(std::string_view label) = 0;
  virtual bool create_window(const WindowOptions& options, std::string* error) = 0;
  virtual bool set_menu(const std::vector<Submenu>& menu, std::string* error) = 0;
  virtual void on_menu(std::function<void(App&, const std::string& id)> handler) = 0;
  // Saves the window state and replaces the process with a fresh copy of
  // the installed program. Returns only if that fails, with the reason.
  virtual std::string restart() = 0;
  virtual void quit() = 0;

  // Any thread.
  // Runs `fn` on the main thread; posts keep their order.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` on a background worker of its own. When none can be started,
  // `fn` does not run at all (it is destroyed before this returns) and the
  // reason comes back; it is on the standard error stream too. A task may
  // hold the App by reference: the App outlives every task (see `run`).
  virtual std::optional<std::string> spawn(std::function<void()> fn) = 0;
  // Hands `uri` to the system's default handler; nothing or an error text.
  virtual std::optional<std::string> open_uri(const std::string& uri) = 0;

  // The shared state registered at build time.
  template <typename T>
  T& state() {
    return *static_cast<T*>(state_ptr());
  }

 protected:
  virtual void* state_ptr() = 0;
};

// ---- building ---------------------------------------------------------------

struct Asset {
  std::string path;          // "/index.html"
  std::string content_type;  // "text/html; charset=utf-8"
  std::string_view gzip;     // the bytes, gzip-compressed
};

// The shell's own words on screen: the find bar's, the running downloads',
// the question before quitting while they run, and the login prompt's.
struct Texts {
  std::string find_field = "Find in page";  // placeholder and accessible name
  std::string find_previous = "Previous match";
  std::string find_next = "Next match";
  std::string find_close = "Close";
  std::string find_bar = "Find bar";          // accessible name of the bar
  // "{}" stands for the number: one match, more, more than the most counted.
  std::string one_match = "{} match";
  std::string matches = "{} matches";
  std::string too_many = "More than {} matches";
  std::string not_found = "Not found";
  // The context menu's item that opens a link as a click on it would.
  std::string open_link = "_Open Link";
  // "{name}" and "{percent}" stand for the file's name and how far it is.
  std::string download_progress = "{name} \u2013 {percent} %";
  std::string download_name = "{name}";  // while its size is not known
  std::string downloads_bar = "Downloads";  // accessible name of the overlay
  std::string download_cancel = "Cancel download";
  std::string quit_question = "A download is still running \u2026";
  std::string quit_detail = "Quitting cancels it; the file is not kept.";
  // Buttons; "_" marks the key that chooses them with Alt.
  std::string quit_anyway = "_Quit";
  std::string keep_downloading = "_Keep downloading";
  // The login a page's server asks for; "{host}" stands for who asks.
  std::string login_title = "Authentication required";
  std::string login_message = "{host} asks for a user name and password.";
  std::string login_user = "User name";
  std::string login_password = "Password";
  std::string login_remember = "_Remember password";
  std::string login_cancel = "_Cancel";
  std::string login_submit = "_Log in";
};

struct AppConfig {
  std::string app_id;
  std::string name;
  std::string asset_scheme;  // pages are served as <scheme>://localhost/<path>
  std::vector<Asset> assets;
  // Called on a background thread when another copy starts, with that
  // copy's arguments, working folder and its launcher's activation token
  // ("" without one).
  std::function<void(App&, std::vector<std::string> args, std::string cwd, std::string activation_token)>
      second_instance;
  // Test builds: "--automation" lets WebDriver drive the window.
  bool automation_allowed = false;
  std::string automation_name;
  Grant grant;
  std::vector<Command> commands;
  std::shared_ptr<void> state;
  // Runs once on the main thread when the event loop is ready; false is fatal.
  std::function<bool(App&, std::string* error)> setup;
  std::vector<std::string> argv;
  // PNG bytes of the window icon, if any.
  std::string_view icon_png;
  // Origins ("https://host[:port]") whose pages may show desktop
  // notifications without asking; every other origin is refused. Pure.
  std::function<bool(const std::string& origin)> may_notify;
  Texts texts;
  // Addresses the first page is likely to reach: their hosts' names are
  // looked up before the window is built, and the first embedded page asks
  // the engine to connect to their origins while it comes up.
  std::vector<std::string> early_addresses;
  // Spell checking in editable fields, in these languages ("de_DE").
  std::vector<std::string> spelling_languages;
  // Test builds only. When set, the shell appends what a test cannot see
  // from outside to this file, one line each ("find 5", "spelling a b",
  // "print finished"), and the spelling menu is not shown.
  std::string test_events;
  // Test builds only: print to this PDF file instead of showing the dialog.
  std::string test_print_to;
  // Test builds only: a file with a stock action number; a context menu
  // keeps only that item (all of them for 0), and is shown even with an
  // events file. Read at each menu, so a test may change it between them.
  std::string test_context_item;
};

// Builds the application: claims the single instance (a later copy hands its
// arguments over and the process exits 0 here), opens the display, restores
// window state. Nothing or the error that makes start-up fail.
std::unique_ptr<App> build(AppConfig config, std::string* error);

// Runs the event loop; returns the exit status when the app ends. The app
// is not destroyed then: background tasks that hold it may still run, so it
// stays until the process ends, and what they post is dropped.
int run(std::unique_ptr<App> app);

}  // namespace tavo::shell
