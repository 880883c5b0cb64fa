// The engine's context menu, cut to the items context_menu.h keeps, with
// the app's own "open link" in place of the engine's. Test builds with an
// events file report the menu as it is shown ("kontextmenue", the stock
// action numbers of its items, "ohne" and those of the items taken out),
// when it is on screen and when it is gone; one more switch keeps a single
// item, so that a test can choose it by keyboard (the others then count as
// taken out too).
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/context_menu.h"
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

// The numbers context_menu.h relies on.
#define TAVO_SAME(ours, theirs) \
  static_assert(static_cast<int>(ContextAction::ours) == WEBKIT_CONTEXT_MENU_ACTION_##theirs)
TAVO_SAME(none, NO_ACTION);
TAVO_SAME(open_link, OPEN_LINK);
TAVO_SAME(open_link_in_new_window, OPEN_LINK_IN_NEW_WINDOW);
TAVO_SAME(download_link, DOWNLOAD_LINK_TO_DISK);
TAVO_SAME(copy_link, COPY_LINK_TO_CLIPBOARD);
TAVO_SAME(open_image_in_new_window, OPEN_IMAGE_IN_NEW_WINDOW);
TAVO_SAME(download_image, DOWNLOAD_IMAGE_TO_DISK);
TAVO_SAME(copy_image, COPY_IMAGE_TO_CLIPBOARD);
TAVO_SAME(copy_image_address, COPY_IMAGE_URL_TO_CLIPBOARD);
TAVO_SAME(open_frame_in_new_window, OPEN_FRAME_IN_NEW_WINDOW);
TAVO_SAME(go_back, GO_BACK);
TAVO_SAME(go_forward, GO_FORWARD);
TAVO_SAME(stop, STOP);
TAVO_SAME(reload, RELOAD);
TAVO_SAME(copy, COPY);
TAVO_SAME(cut, CUT);
TAVO_SAME(paste, PASTE);
TAVO_SAME(remove, DELETE);
TAVO_SAME(select_all, SELECT_ALL);
TAVO_SAME(input_methods, INPUT_METHODS);
TAVO_SAME(unicode, UNICODE);
TAVO_SAME(spelling_guess, SPELLING_GUESS);
TAVO_SAME(no_guesses_found, NO_GUESSES_FOUND);
TAVO_SAME(ignore_spelling, IGNORE_SPELLING);
TAVO_SAME(learn_spelling, LEARN_SPELLING);
TAVO_SAME(ignore_grammar, IGNORE_GRAMMAR);
TAVO_SAME(font_menu, FONT_MENU);
TAVO_SAME(bold, BOLD);
TAVO_SAME(italic, ITALIC);
TAVO_SAME(underline, UNDERLINE);
TAVO_SAME(outline, OUTLINE);
TAVO_SAME(inspect_element, INSPECT_ELEMENT);
TAVO_SAME(open_video_in_new_window, OPEN_VIDEO_IN_NEW_WINDOW);
TAVO_SAME(open_audio_in_new_window, OPEN_AUDIO_IN_NEW_WINDOW);
TAVO_SAME(copy_video_address, COPY_VIDEO_LINK_TO_CLIPBOARD);
TAVO_SAME(copy_audio_address, COPY_AUDIO_LINK_TO_CLIPBOARD);
TAVO_SAME(toggle_media_controls, TOGGLE_MEDIA_CONTROLS);
TAVO_SAME(toggle_media_loop, TOGGLE_MEDIA_LOOP);
TAVO_SAME(enter_video_full_screen, ENTER_VIDEO_FULLSCREEN);
TAVO_SAME(media_play, MEDIA_PLAY);
TAVO_SAME(media_pause, MEDIA_PAUSE);
TAVO_SAME(media_mute, MEDIA_MUTE);
TAVO_SAME(download_video, DOWNLOAD_VIDEO_TO_DISK);
TAVO_SAME(download_audio, DOWNLOAD_AUDIO_TO_DISK);
TAVO_SAME(insert_emoji, INSERT_EMOJI);
TAVO_SAME(paste_as_plain_text, PASTE_AS_PLAIN_TEXT);
TAVO_SAME(custom, CUSTOM);
#undef TAVO_SAME

ContextTarget target_of(WebKitHitTestResult* hit) {
  ContextTarget target;
  const auto text = [](const gchar* s) { return std::string(s ? s : ""); };
  if (webkit_hit_test_result_context_is_link(hit)) target.link = text(webkit_hit_test_result_get_link_uri(hit));
  if (webkit_hit_test_result_context_is_image(hit)) target.image = text(webkit_hit_test_result_get_image_uri(hit));
  if (webkit_hit_test_result_context_is_media(hit)) target.media = text(webkit_hit_test_result_get_media_uri(hit));
  return target;
}

// The app's "open link": the link goes where a click on it would, through
// the gate (in the window if it may show it, else to the desktop's
// handler), never into a window of its own.
void on_open_link(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  const std::string uri = g_variant_get_string(parameter, nullptr);
  if (!view.m_view) return;
  if (auto load = view.m_gate.new_window(uri, true)) webkit_web_view_load_uri(view.m_view, load->c_str());
}

WebKitContextMenuItem* open_link_item(GtkWebView& view, const std::string& link) {
  GSimpleAction* action = g_simple_action_new("tavo-open-link", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_open_link), &view);
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(
      G_ACTION(action), view.m_app.config().texts.open_link.c_str(), g_variant_new_string(link.c_str()));
  g_object_unref(action);
  return item;
}

// Keeps what context_item keeps, in order, the engine's submenus cut the
// same way; no separator at either end or twice in a row. `kept` and
// `dropped` get the stock actions of the items that stay and go.
void cut_down(GtkWebView& view, WebKitContextMenu* menu, const ContextTarget& target, int only,
              std::vector<int>& kept_actions, std::vector<int>& dropped) {
  std::vector<GPtr<WebKitContextMenuItem>> items;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
    items.emplace_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(i->data)));
  webkit_context_menu_remove_all(menu);

  const auto may_download = [&view](const std::string& uri) { return view.m_gate.may_download(uri); };
  bool after_item = false;
  WebKitContextMenuItem* separator = nullptr;
  for (auto& item : items) {
    if (webkit_context_menu_item_is_separator(item.get())) {
      if (after_item && !separator) separator = item.get();
      continue;
    }
    const auto action = static_cast<ContextAction>(webkit_context_menu_item_get_stock_action(item.get()));
    const ContextChoice choice = context_item(action, target, may_download);
    if (choice == ContextChoice::drop || (only && static_cast<int>(action) != only)) {
      dropped.push_back(static_cast<int>(action));
      continue;
    }
    WebKitContextMenuItem* kept = nullptr;
    switch (choice) {
      case ContextChoice::drop:
        continue;
      case ContextChoice::keep:
        kept = item.get();
        if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(kept)) {
          std::vector<int> inner, inner_dropped;
          cut_down(view, sub, target, 0, inner, inner_dropped);
        }
        break;
      case ContextChoice::open_link:
        kept = open_link_item(view, target.link);
        break;
    }
    if (separator) webkit_context_menu_append(menu, separator);
    separator = nullptr;
    // The menu takes the floating reference of an item of our own and
    // adds one to an item that was the engine's.
    webkit_context_menu_append(menu, kept);
    after_item = true;
    kept_actions.push_back(static_cast<int>(action));
  }
}

// Test builds: the one item a test wants (0: all).
int test_choice(const GtkApp& app) {
  const std::string& path = app.config().test_context_item;
  if (path.empty()) return 0;
  int action = 0;
  std::ifstream(path) >> action;
  return action;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  std::vector<int> kept, dropped;
  cut_down(view, menu, target_of(hit), test_choice(view.m_app), kept, dropped);
  std::string line = "kontextmenue";
  for (int action : kept) line += " " + std::to_string(action);
  line += " ohne";
  for (int action : dropped) line += " " + std::to_string(action);
  test_event(view.m_app, line);
  // Nothing left: no empty menu.
  return webkit_context_menu_get_n_items(menu) == 0;
}

// Test builds: says when a menu is on screen, so that keys go to it.
gboolean on_menu_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
  if (GTK_IS_MENU(widget) || GTK_IS_POPOVER(widget)) test_event(*static_cast<GtkApp*>(data), "kontextmenue offen");
  return TRUE;
}

void on_context_menu_dismissed(WebKitWebView*, gpointer data) {
  test_event(static_cast<GtkWebView*>(data)->m_app, "kontextmenue zu");
}

}  // namespace

void connect_context_menu(GtkWebView& view) {
  g_signal_connect(view.m_view, "context-menu", G_CALLBACK(on_context_menu), &view);
  if (view.m_app.config().test_events.empty()) return;
  g_signal_connect(view.m_view, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed), &view);
  static bool watching = false;
  if (!std::exchange(watching, true))
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_menu_mapped, &view.m_app, nullptr);
}

}  // namespace tavo::shell
