// Which of the engine's context-menu items the window keeps. The window is
// the app's only one and shows only what may_show accepts, so every item
// that opens another window or tab goes; "open link" becomes the app's own
// item, which takes the link the way a click does; an item that would fetch
// an address (download a link, save an image or a medium) stays only where
// the engine may fetch it for a download at all. Items the engine does not
// name (newer ones, which its translations may lack) go as well.
#pragma once

#include <functional>
#include <string>

namespace tavo::shell {

// The engine's stock actions, by the numbers it gives them.
enum class ContextAction : int {
  none = 0,
  open_link,
  open_link_in_new_window,
  download_link,
  copy_link,
  open_image_in_new_window,
  download_image,
  copy_image,
  copy_image_address,
  open_frame_in_new_window,
  go_back,
  go_forward,
  stop,
  reload,
  copy,
  cut,
  paste,
  remove,
  select_all,
  input_methods,
  unicode,
  spelling_guess,
  no_guesses_found,
  ignore_spelling,
  learn_spelling,
  ignore_grammar,
  font_menu,
  bold,
  italic,
  underline,
  outline,
  inspect_element,
  open_video_in_new_window,
  open_audio_in_new_window,
  copy_video_address,
  copy_audio_address,
  toggle_media_controls,
  toggle_media_loop,
  enter_video_full_screen,
  media_play,
  media_pause,
  media_mute,
  download_video,
  download_audio,
  insert_emoji,
  paste_as_plain_text,
  custom = 10000,
};

// What the menu was opened on; empty where there is no such thing.
struct ContextTarget {
  std::string link = {};
  std::string image = {};
  std::string media = {};
};

enum class ContextChoice {
  keep,
  drop,
  // The app's own "open link" item in its place: the link goes through the
  // navigation rules as a click's would.
  open_link,
};

// `may_download`: whether a download the window asks the engine for may
// fetch this address (NavigationGate::download with DownloadStart::request).
ContextChoice context_item(ContextAction action, const ContextTarget& target,
                           const std::function<bool(const std::string& uri)>& may_download);

}  // namespace tavo::shell
