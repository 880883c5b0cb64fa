// Printing the page: through the system's print dialog from the menu, and
// for a page's window.print() (WebKit's own dialog). Test builds can print
// straight to a PDF file instead.
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

void report(WebKitPrintOperation* operation, GtkApp& app) {
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer a) {
                     test_event(*static_cast<GtkApp*>(a), "print finished");
                   }),
                   &app);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer a) {
                     test_event(*static_cast<GtkApp*>(a), std::string("print failed ") + error->message);
                   }),
                   &app);
}

// Test builds: to the named PDF file, no dialog.
void print_to_file(WebKitPrintOperation* operation, const std::string& path) {
  GPtr<GtkPrintSettings> settings(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), "Print to File");
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(operation, settings.get());
  webkit_print_operation_print(operation);
}

// window.print(): the engine shows its dialog unless told otherwise.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  report(operation, view.m_app);
  const std::string& to = view.m_app.config().test_print_to;
  if (to.empty()) return FALSE;
  // The page waits for this answer: print once it has it.
  g_object_ref(operation);
  g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
  g_object_set_data_full(G_OBJECT(operation), "tavo-print-to", g_strdup(to.c_str()), g_free);
  g_idle_add(+[](gpointer op) -> gboolean {
    auto* waiting = static_cast<WebKitPrintOperation*>(op);
    print_to_file(waiting, static_cast<const char*>(g_object_get_data(G_OBJECT(waiting), "tavo-print-to")));
    return G_SOURCE_REMOVE;
  }, operation);
  return TRUE;
}

}  // namespace

void GtkWebView::print() {
  if (!m_view) return;
  // Held until the printing has finished (it goes on after the dialog).
  WebKitPrintOperation* operation = webkit_print_operation_new(m_view);
  report(operation, m_app);
  g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
  const std::string& to = m_app.config().test_print_to;
  if (!to.empty())
    print_to_file(operation, to);
  // Modal: returns when the dialog closes.
  else if (webkit_print_operation_run_dialog(operation, m_window) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
    g_object_unref(operation);
}

void connect_printing(GtkWebView& view) { g_signal_connect(view.m_view, "print", G_CALLBACK(on_print), &view); }

}  // namespace tavo::shell
