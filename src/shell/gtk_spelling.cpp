// Spell checking in editable fields. The dictionaries are loaded once the
// first page has finished loading, not on the way to it. Test builds with
// an events file report the spelling guesses of a context menu instead of
// showing it.
#include <cstdio>

#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) switch_on(static_cast<GtkWebView*>(data)->m_app);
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
  return TRUE;
}

}  // namespace

void connect_spelling(GtkWebView& view) {
  if (view.m_app.config().spelling_languages.empty()) return;
  g_signal_connect(view.m_view, "load-changed", G_CALLBACK(on_load_changed), &view);
  if (!view.m_app.config().test_events.empty())
    g_signal_connect(view.m_view, "context-menu", G_CALLBACK(on_context_menu), &view);
}

}  // namespace tavo::shell
