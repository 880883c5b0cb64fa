// Spell checking in editable fields. The dictionaries cost memory and a
// moment of work, so they are loaded when an editable field that checks
// spelling first takes the focus (a page script in a world of its own, in
// every frame, says so), not on the way to the first page. Test builds
// with an events file report the spelling guesses of a context menu
// instead of showing it, unless a test is to choose one of its items.
#include <cstdio>
#include <utility>

#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

constexpr const char* FOCUS_WORLD = "tavo-editing";
constexpr const char* FOCUS_HANDLER = "tavoEditing";

// Once per document: the first focus on a field the engine would check.
constexpr const char* FOCUS_JS = R"JS((function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavoEditing;
  if (!h) return;
  function checked(el) {
    if (!el || el.spellcheck !== true) return false;
    if (el.isContentEditable || el.localName === "textarea") return true;
    return el.localName === "input" && /^(text|search|email|url)?$/i.test(el.getAttribute("type") || "");
  }
  function focused(event) {
    if (!checked(event.target)) return;
    document.removeEventListener("focusin", focused, true);
    h.postMessage("");
  }
  document.addEventListener("focusin", focused, true);
})();)JS";

void switch_on(GtkApp& app) {
  if (app.m_spelling_on || app.config().spelling_languages.empty()) return;
  app.m_spelling_on = true;
  std::vector<const char*> languages;
  for (const auto& l : app.config().spelling_languages) languages.push_back(l.c_str());
  languages.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(app.m_context, languages.data());
  webkit_web_context_set_spell_checking_enabled(app.m_context, TRUE);
  // Only languages with a dictionary are taken; with none, checking is off.
  const gchar* const* found = webkit_web_context_get_spell_checking_languages(app.m_context);
  test_event(app, std::string("spelling on ") + (found && found[0] ? found[0] : "none"));
  if (!found || !found[0])
    std::fprintf(stderr, "%s: no spelling dictionary for %s; spell checking is off\n", app.config().name.c_str(),
                 app.config().spelling_languages.front().c_str());
}

void on_editing(WebKitUserContentManager* ucm, WebKitJavascriptResult*, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  switch_on(view.m_app);
  // Later documents need not watch any more.
  if (view.m_editing_script) {
    webkit_user_content_manager_remove_script(ucm, view.m_editing_script);
    webkit_user_script_unref(std::exchange(view.m_editing_script, nullptr));
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  std::string guesses;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) continue;
    // The item's label lives only on its (old style) GtkAction.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const gchar* label = gtk_action_get_label(webkit_context_menu_item_get_action(item));
    G_GNUC_END_IGNORE_DEPRECATIONS
    guesses += std::string(guesses.empty() ? "" : "|") + (label ? label : "");
  }
  test_event(view.m_app, "spelling " + guesses);
  // Shown where a test chooses an item of it by keyboard.
  return view.m_app.config().test_context_item.empty();
}

}  // namespace

void connect_spelling(GtkWebView& view) {
  if (view.m_app.config().spelling_languages.empty()) return;
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view.m_view);
  view.m_editing_script = webkit_user_script_new_for_world(FOCUS_JS, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, FOCUS_WORLD,
                                                           nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, view.m_editing_script);
  g_signal_connect(ucm, (std::string("script-message-received::") + FOCUS_HANDLER).c_str(), G_CALLBACK(on_editing),
                   &view);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, FOCUS_HANDLER, FOCUS_WORLD);
  if (!view.m_app.config().test_events.empty())
    g_signal_connect(view.m_view, "context-menu", G_CALLBACK(on_context_menu), &view);
}

}  // namespace tavo::shell
