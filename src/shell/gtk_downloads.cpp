// Downloads: a destination reserved before WebKit writes to it, and the
// outcome told to the window's handlers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "desktop/paths.h"
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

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

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  auto* state = new DownloadState{app, false, std::nullopt};
  g_object_set_data_full(G_OBJECT(download), "tavo-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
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

}  // namespace tavo::shell
