// Downloads: a destination reserved before WebKit writes to it, the
// running downloads shown over the page, the question before quitting
// while they run, and the outcome told to the window's handlers.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "desktop/paths.h"
#include "shell/download_policy.h"
#include "shell/download_progress.h"
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

// The suffix WebKit writes a running download under, beside its destination.
constexpr const char* PARTIAL_SUFFIX = ".wkdownload";
static_assert(sizeof ".wkdownload" - 1 == DOWNLOAD_NAME_RESERVE);

struct DownloadState {
  DownloadState(GtkApp* a, WebKitDownload* d) : app(a), download(d) {}

  GtkApp* app;
  WebKitDownload* download;
  // The window it was started from; windows live as long as the app.
  GtkWebView* view = nullptr;
  bool failed = false;
  // The handlers have heard its end.
  bool reported = false;
  std::optional<std::filesystem::path> path;
  // The folder made for this download alone, if one was.
  std::optional<std::filesystem::path> own_folder;
  // Its row in the window's overlay while it runs (gone with the window).
  GtkWidget* row = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* progress = nullptr;
  std::string line;

  ~DownloadState() {
    if (row) {
      g_object_remove_weak_pointer(G_OBJECT(row), reinterpret_cast<gpointer*>(&row));
      gtk_widget_destroy(row);
    }
  }
};

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "tavo-download"));
}

// ---- the overlay ------------------------------------------------------------

void show_progress(DownloadState& state) {
  if (!state.row) return;
  WebKitURIResponse* response = webkit_download_get_response(state.download);
  const auto percent = download_percent(webkit_download_get_received_data_length(state.download),
                                        response ? webkit_uri_response_get_content_length(response) : 0);
  const std::string name = state.path ? state.path->filename().string() : std::string();
  std::string line = download_line(state.app->config().texts, name, percent);
  if (line == state.line) return;
  state.line = std::move(line);
  gtk_label_set_text(GTK_LABEL(state.label), state.line.c_str());
  if (percent)
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(state.progress), *percent / 100.0);
  else
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(state.progress));
  // Read out as one: the row, its bar and what both say.
  atk_object_set_name(gtk_widget_get_accessible(state.row), state.line.c_str());
  atk_object_set_name(gtk_widget_get_accessible(state.progress), state.line.c_str());
  test_event(*state.app, std::string("download ") + atk_object_get_name(gtk_widget_get_accessible(state.row)));
}

gboolean on_focus(GtkWidget* widget, GdkEvent*, gpointer app) {
  test_event(*static_cast<GtkApp*>(app),
             std::string("download focus ") + atk_object_get_name(gtk_widget_get_accessible(widget)));
  return FALSE;
}

// F6 takes the focus from the page to the running downloads and back, as
// between a browser's panes.
gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (event->keyval != GDK_KEY_F6 || (event->state & gtk_accelerator_get_default_mod_mask()) ||
      !view.m_download_rows)
    return FALSE;
  GtkWidget* bar = gtk_widget_get_parent(view.m_download_rows);
  if (!gtk_widget_get_visible(bar)) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus && gtk_widget_is_ancestor(focus, bar)) {
    if (view.m_view) gtk_widget_grab_focus(GTK_WIDGET(view.m_view));
  } else {
    gtk_widget_child_focus(bar, GTK_DIR_TAB_FORWARD);
  }
  return TRUE;
}

void add_row(DownloadState& state) {
  GtkWebView* view = state.view;
  if (!view || !view->m_download_rows || state.row) return;
  const Texts& t = state.app->config().texts;
  state.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  g_object_add_weak_pointer(G_OBJECT(state.row), reinterpret_cast<gpointer*>(&state.row));
  state.label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(state.label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(state.label), 40);
  gtk_label_set_xalign(GTK_LABEL(state.label), 0);
  state.progress = gtk_progress_bar_new();
  gtk_widget_set_valign(state.progress, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(state.progress, 120, -1);
  GtkWidget* cancel = gtk_button_new_from_icon_name("process-stop-symbolic", GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(cancel), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(cancel, t.download_cancel.c_str());
  atk_object_set_name(gtk_widget_get_accessible(cancel), t.download_cancel.c_str());
  // The button reads out which download it cancels.
  atk_object_add_relationship(gtk_widget_get_accessible(cancel), ATK_RELATION_DESCRIBED_BY,
                              gtk_widget_get_accessible(state.label));
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(webkit_download_cancel), state.download);
  g_signal_connect(cancel, "focus-in-event", G_CALLBACK(on_focus), state.app);
  gtk_box_pack_start(GTK_BOX(state.row), state.label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(state.row), state.progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(state.row), cancel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(view->m_download_rows), state.row, FALSE, FALSE, 0);
  gtk_widget_show_all(state.row);
  gtk_widget_show(gtk_widget_get_parent(view->m_download_rows));
  show_progress(state);
}

void remove_row(DownloadState& state) {
  if (!state.row) return;
  GtkWidget* row = state.row;
  g_object_remove_weak_pointer(G_OBJECT(row), reinterpret_cast<gpointer*>(&state.row));
  state.row = nullptr;
  // The focus on its button goes back to the page, not nowhere.
  GtkWidget* window = gtk_widget_get_toplevel(row);
  GtkWidget* focus = GTK_IS_WINDOW(window) ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
  if (focus && gtk_widget_is_ancestor(focus, row) && state.view && state.view->m_view)
    gtk_widget_grab_focus(GTK_WIDGET(state.view->m_view));
  gtk_widget_destroy(row);
  GtkWidget* rows = state.view ? state.view->m_download_rows : nullptr;
  if (!rows) return;
  GList* left = gtk_container_get_children(GTK_CONTAINER(rows));
  if (!left) {
    gtk_widget_hide(gtk_widget_get_parent(rows));
    test_event(*state.app, "downloads hidden");
  }
  g_list_free(left);
}

// ---- one download -------------------------------------------------------------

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

// The folder the proposal is in: the user's download folder, or one made
// for this download alone (download_policy.h); none when it cannot be made.
std::optional<std::filesystem::path> proposal_folder(DownloadState& state) {
  const DownloadFolder folder = download_folder(desktop::download_dir(), g_get_tmp_dir());
  if (!folder.own_folder) return folder.path;
  std::string pattern = (folder.path / "tavo-download-XXXXXX").string();
  if (!g_mkdtemp_full(pattern.data(), 0700)) return std::nullopt;
  state.own_folder = pattern;
  return state.own_folder;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  GtkWebView* view = state->app->find(webkit_download_get_web_view(download));
  if (!view || !view->m_options.downloads.requested) return FALSE;
  state->view = view;
  const std::string source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const auto folder = proposal_folder(*state);
  if (!folder) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::filesystem::path proposed = proposed_destination(*folder, suggested ? suggested : "");

  FreeNameSearch search;
  for (;;) {
    const auto destination = view->m_options.downloads.requested(*view, source, proposed);
    int error = 0;
    const bool reserved = reserve(destination, &error);
    const SearchStep step =
        search.tried(destination, reserved ? Reservation::reserved
                                  : error == EEXIST ? Reservation::taken
                                                    : Reservation::failed);
    if (step == SearchStep::ask_again) continue;
    if (step == SearchStep::cancel) break;
    state->path = destination;
    // Our own empty reservation is what gets overwritten.
    webkit_download_set_allow_overwrite(download, TRUE);
    gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    add_row(*state);
    return TRUE;
  }
  webkit_download_cancel(download);
  return TRUE;
}

void on_received_data(WebKitDownload*, guint64, gpointer data) { show_progress(*static_cast<DownloadState*>(data)); }

void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadState*>(data)->failed = true; }

// Removes what a download that did not succeed leaves: our reservation and
// WebKit's partial file.
void remove_files(const DownloadState& state) {
  if (state.path) {
    ::unlink(state.path->c_str());
    ::unlink((state.path->string() + PARTIAL_SUFFIX).c_str());
  }
  // The folder made for it alone, now empty.
  if (state.own_folder) ::rmdir(state.own_folder->c_str());
}

// The end of a download, once: off the overlay and the list of running
// ones, and told to the handlers of its window.
void finish(DownloadState& state, bool success) {
  remove_row(state);
  auto& running = state.app->m_downloads;
  if (auto at = std::find(running.begin(), running.end(), state.download); at != running.end()) {
    running.erase(at);
    // The list's reference; the signal's emitter holds its own.
    g_object_unref(state.download);
  }
  if (state.reported) return;
  state.reported = true;
  GtkWebView* view = state.view ? state.view : state.app->find(webkit_download_get_web_view(state.download));
  if (view && view->m_options.downloads.finished) {
    const std::string source = webkit_uri_request_get_uri(webkit_download_get_request(state.download));
    view->m_options.downloads.finished(*view, source, state.path, success);
  }
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const bool success =
      download_succeeded(state->failed, webkit_download_get_received_data_length(download),
                         response ? webkit_uri_response_get_content_length(response) : 0);
  if (!success) remove_files(*state);
  finish(*state, success);
}

// ---- quitting while downloads run ---------------------------------------------

void on_quit_answer(GtkDialog* dialog, gint response, gpointer data) {
  GtkApp& app = *static_cast<GtkApp*>(data);
  std::function<void()> then = std::move(*static_cast<std::function<void()>*>(
      g_object_get_data(G_OBJECT(dialog), "tavo-then")));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Esc and closing the dialog keep the downloads as well.
  if (response != GTK_RESPONSE_ACCEPT) {
    test_event(app, "quit kept");
    return;
  }
  test_event(app, "quit confirmed");
  cancel_downloads(app);
  then();
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  auto* state = new DownloadState(app, download);
  g_object_set_data_full(G_OBJECT(download), "tavo-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  app->m_downloads.push_back(download);
  g_object_ref(download);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
  // Here, before the engine's network side has had a turn: a download the
  // gate refuses ends before it requests anything. It ends as cancelled,
  // which the window's handlers hear of like any other.
  GtkWebView* view = app->find(webkit_download_get_web_view(download));
  const std::string source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!view || view->m_gate.download(source) == DownloadAnswer::refuse) webkit_download_cancel(download);
}

void note_download_response(GtkWebView& view, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  const bool attachment = headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                          g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) return;
  // The download may name the address asked for or the one answered.
  const std::string asked = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const std::string answered = webkit_uri_response_get_uri(response);
  view.m_gate.download_response(asked);
  if (answered != asked) view.m_gate.download_response(answered);
}

void attach_download_bar(GtkWebView& view) {
  // Over the page's bottom left corner, in the overlay the find bar made.
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view.m_view));
  if (!GTK_IS_OVERLAY(overlay)) return;
  GtkWidget* bar = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "app-notification");
  gtk_widget_set_halign(bar, GTK_ALIGN_START);
  gtk_widget_set_valign(bar, GTK_ALIGN_END);
  gtk_widget_set_margin_start(bar, 16);
  gtk_widget_set_margin_bottom(bar, 16);
  atk_object_set_name(gtk_widget_get_accessible(bar), view.m_app.config().texts.downloads_bar.c_str());
  view.m_download_rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  g_object_add_weak_pointer(G_OBJECT(view.m_download_rows), reinterpret_cast<gpointer*>(&view.m_download_rows));
  gtk_container_add(GTK_CONTAINER(bar), view.m_download_rows);
  gtk_widget_show(view.m_download_rows);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  g_signal_connect(view.m_window, "key-press-event", G_CALLBACK(on_window_key), &view);
}

void cancel_downloads(GtkApp& app) {
  // finish() takes each off the list.
  const std::vector<WebKitDownload*> running = app.m_downloads;
  for (WebKitDownload* download : running) {
    DownloadState* state = state_of(download);
    if (!state) continue;
    g_object_ref(download);
    state->failed = true;
    webkit_download_cancel(download);
    // The app may end before WebKit reports the cancellation: nothing of
    // the file is left either way, and the handlers hear of it now.
    remove_files(*state);
    finish(*state, false);
    g_object_unref(download);
  }
}

bool ask_before_quitting(GtkApp& app, GtkWindow* parent, std::function<void()> then) {
  if (before_quit(QuitCause::user, app.m_downloads.size()) == QuitAnswer::go) return false;
  if (app.m_quit_prompt) {
    gtk_window_present(GTK_WINDOW(app.m_quit_prompt));
    return true;
  }
  const Texts& t = app.config().texts;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", t.quit_question.c_str());
  std::string detail = t.quit_detail;
  for (WebKitDownload* download : app.m_downloads)
    if (DownloadState* state = state_of(download); state && !state->line.empty()) detail += "\n" + state->line;
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), app.config().name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), t.keep_downloading.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), t.quit_anyway.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter keeps downloading: ending them takes a choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_object_set_data_full(G_OBJECT(dialog), "tavo-then", new std::function<void()>(std::move(then)),
                         [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_quit_answer), &app);
  app.m_quit_prompt = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&app.m_quit_prompt));
  gtk_widget_show(dialog);
  test_event(app, "quit asked " + t.quit_question);
  return true;
}

}  // namespace tavo::shell
