// The login a page's server asks for (HTTP authentication): the app's own
// dialog in the app's words, in place of the engine's. Esc cancels, Enter
// logs in; the password is kept in the desktop's keyring only when the
// engine can keep it and the user ticks the box.
#include "shell/gtk_private.h"
#include "shell/login_prompt.h"

namespace tavo::shell {
namespace {

struct Login {
  GtkApp* app = nullptr;
  WebKitAuthenticationRequest* request = nullptr;
  GtkWidget* user = nullptr;
  GtkWidget* password = nullptr;
  GtkWidget* remember = nullptr;
  gulong cancelled_handler = 0;
  // The request has its answer (or the engine took it back).
  bool answered = false;

  ~Login() {
    if (!answered) {
      // The dialog went with its window: the page hears no login comes.
      g_signal_handler_disconnect(request, cancelled_handler);
      webkit_authentication_request_cancel(request);
    }
    g_object_unref(request);
  }
};

LoginKind kind_of(WebKitAuthenticationRequest* request) {
  switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
    case WEBKIT_AUTHENTICATION_SCHEME_HTML_FORM:
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
      return LoginKind::password;
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
      return LoginKind::client_certificate;
    default:
      return LoginKind::other;
  }
}

Login& login_of(GtkDialog* dialog) { return *static_cast<Login*>(g_object_get_data(G_OBJECT(dialog), "tavo-login")); }

void on_response(GtkDialog* dialog, gint response, gpointer) {
  Login& login = login_of(dialog);
  login.answered = true;
  g_signal_handler_disconnect(login.request, login.cancelled_handler);
  if (response == GTK_RESPONSE_OK) {
    const bool keep = login.remember && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(login.remember));
    WebKitCredential* credential =
        webkit_credential_new(gtk_entry_get_text(GTK_ENTRY(login.user)), gtk_entry_get_text(GTK_ENTRY(login.password)),
                              keep ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(login.request, credential);
    webkit_credential_free(credential);
    test_event(*login.app, "login sent");
  } else {
    // Esc, Abbrechen, or the dialog closed: the server's refusal reaches the
    // page as its answer (its own page for a 401, a status for a request),
    // rather than the load breaking off.
    webkit_authentication_request_authenticate(login.request, nullptr);
    test_event(*login.app, "login cancelled");
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The engine took the question back (the page went elsewhere).
void on_request_cancelled(WebKitAuthenticationRequest*, gpointer dialog) {
  login_of(GTK_DIALOG(dialog)).answered = true;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget* field(GtkWidget* grid, int row, const std::string& label_text, bool visible) {
  GtkWidget* label = gtk_label_new(label_text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 1);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), visible);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  atk_object_set_name(gtk_widget_get_accessible(entry), label_text.c_str());
  gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
  return entry;
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  if (login_answer(kind_of(request)) != LoginAnswer::ask || !view.m_window) return FALSE;
  const Texts& t = view.m_app.config().texts;

  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  const bool https = origin && g_strcmp0(webkit_security_origin_get_protocol(origin), "https") == 0;
  if (origin) webkit_security_origin_unref(origin);
  const std::string message = login_message(t, webkit_authentication_request_get_host(request),
                                            webkit_authentication_request_get_port(request), https);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(t.login_title.c_str(), view.m_window,
                                                  GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  t.login_cancel.c_str(), GTK_RESPONSE_CANCEL, t.login_submit.c_str(),
                                                  GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 12);
  // The server's own words (its realm) are not shown: a page could dress
  // them up as the app's.
  GtkWidget* text = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 50);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(content), text, FALSE, FALSE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_box_pack_start(GTK_BOX(content), grid, FALSE, FALSE, 0);

  auto* login = new Login;
  login->app = &view.m_app;
  login->request = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
  login->user = field(grid, 0, t.login_user, true);
  login->password = field(grid, 1, t.login_password, false);
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    if (const char* name = webkit_credential_get_username(proposed)) gtk_entry_set_text(GTK_ENTRY(login->user), name);
    webkit_credential_free(proposed);
  }
  if (webkit_authentication_request_can_save_credentials(request)) {
    login->remember = gtk_check_button_new_with_mnemonic(t.login_remember.c_str());
    gtk_grid_attach(GTK_GRID(grid), login->remember, 1, 2, 1, 1);
  }
  g_object_set_data_full(G_OBJECT(dialog), "tavo-login", login, [](gpointer p) { delete static_cast<Login*>(p); });
  login->cancelled_handler = g_signal_connect(request, "cancelled", G_CALLBACK(on_request_cancelled), dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(*gtk_entry_get_text(GTK_ENTRY(login->user)) ? login->password : login->user);
  test_event(view.m_app, "login asked " + message);
  return TRUE;
}

}  // namespace

void connect_login(GtkWebView& view) {
  g_signal_connect(view.m_view, "authenticate", G_CALLBACK(on_authenticate), &view);
}

}  // namespace tavo::shell
