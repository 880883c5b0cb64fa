/*
 * Decides for one context menu entry whether it stays, goes or becomes the shell's own way of
 * opening a link. The answer depends only on the action, the addresses under the pointer and the
 * caller's download rule; nothing is kept between calls.
 */
#include "shell/context_menu.h"

namespace tavo::shell {

ContextChoice context_item(ContextAction action, const ContextTarget& target,
                           const std::function<bool(const std::string& uri)>& may_download) {
  // A download entry needs both an address and the rule's consent. Without a rule every download
  // is dropped, and testing may_download first matters because calling an empty std::function
  // throws.
  const auto fetchable = [&](const std::string& uri) {
    return !uri.empty() && may_download && may_download(uri) ? ContextChoice::keep : ContextChoice::drop;
  };
  switch (action) {
    case ContextAction::open_link:
      // The download rule has no say here; a link address that is not empty is enough.
      return target.link.empty() ? ContextChoice::drop : ContextChoice::open_link;
    case ContextAction::download_link:
      return fetchable(target.link);
    case ContextAction::download_image:
      return fetchable(target.image);
    // Video and audio share the one media address of the target.
    case ContextAction::download_video:
    case ContextAction::download_audio:
      return fetchable(target.media);

    // These stay whatever the target holds: copy_link, for example, is kept even when the link is
    // empty.
    case ContextAction::copy_link:
    case ContextAction::copy_image:
    case ContextAction::copy_image_address:
    case ContextAction::copy_video_address:
    case ContextAction::copy_audio_address:
    case ContextAction::go_back:
    case ContextAction::go_forward:
    case ContextAction::stop:
    case ContextAction::reload:
    case ContextAction::copy:
    case ContextAction::cut:
    case ContextAction::paste:
    case ContextAction::paste_as_plain_text:
    case ContextAction::remove:
    case ContextAction::select_all:
    case ContextAction::input_methods:
    case ContextAction::unicode:
    case ContextAction::insert_emoji:
    case ContextAction::spelling_guess:
    case ContextAction::no_guesses_found:
    case ContextAction::ignore_spelling:
    case ContextAction::learn_spelling:
    case ContextAction::ignore_grammar:
    case ContextAction::font_menu:
    case ContextAction::bold:
    case ContextAction::italic:
    case ContextAction::underline:
    case ContextAction::outline:
    case ContextAction::toggle_media_controls:
    case ContextAction::toggle_media_loop:
    case ContextAction::enter_video_full_screen:
    case ContextAction::media_play:
    case ContextAction::media_pause:
    case ContextAction::media_mute:
      return ContextChoice::keep;

    // Another window or tab, or the engine's developer tools.
    case ContextAction::open_link_in_new_window:
    case ContextAction::open_image_in_new_window:
    case ContextAction::open_frame_in_new_window:
    case ContextAction::open_video_in_new_window:
    case ContextAction::open_audio_in_new_window:
    case ContextAction::inspect_element:
    // Unnamed: nothing says what it does or fetches.
    case ContextAction::none:
    case ContextAction::custom:
      return ContextChoice::drop;
  }
  // Reached only by a value that matches no case, which is dropped. As the switch has no default
  // label, compilers that check enum switches can warn when a new action is not sorted into a
  // group above.
  return ContextChoice::drop;
}

}  // namespace tavo::shell
