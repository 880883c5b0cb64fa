// The context menu's items as a table: the engine's stock action and what
// the menu was opened on → kept, dropped, or the app's own "open link".
#include <gtest/gtest.h>

#include "shell/context_menu.h"

namespace {

using namespace tavo::shell;
using A = ContextAction;
using C = ContextChoice;

// COMPANY is the one link address the download rule accepts. PLAIN_COMPANY keeps its host and
// changes the scheme, and FOREIGN keeps the scheme and changes the host, so a dropped item shows
// which half of the address was judged.
const std::string COMPANY = "https://werkhof.tavo.test/download/bericht.pdf";
const std::string FOREIGN = "https://fremd.example/bericht.pdf";
const std::string PLAIN_COMPANY = "http://werkhof.tavo.test/bericht.pdf";
const std::string PLAIN_FOREIGN = "http://fremd.example/bericht.pdf";
const std::string IMAGE = "https://werkhof.tavo.test/bild.png";
const std::string FOREIGN_IMAGE = "https://fremd.example/bild.png";

// What the gate's download rule answers: company https addresses and the
// browser-internal kinds.
bool may_download(const std::string& uri) {
  // The company prefix ends in a slash, so a longer host such as werkhof.tavo.test.example does
  // not match, and http fails on the scheme.
  return uri.starts_with("https://werkhof.tavo.test/") || uri.starts_with("blob:") || uri.starts_with("data:");
}

// Turns a choice into a word so that a failed comparison prints "keep" or "drop". A value outside
// the switch gives "?", which no row expects.
std::string name(C c) {
  switch (c) {
    case C::keep: return "keep";
    case C::drop: return "drop";
    case C::open_link: return "open link";
  }
  return "?";
}

TEST(ContextMenu, ItemsThatFetchStayOnlyForAddressesADownloadMayFetch) {
  const struct {
    A action;
    // The braces fill link, image and media in that order, and fields left out are empty. {"",
    // IMAGE} is therefore an image without a link around it, and {COMPANY, FOREIGN_IMAGE} checks
    // that an allowed link does not vouch for the image.
    ContextTarget target;
    C choice;
  } cases[] = {
      {A::download_link, {COMPANY}, C::keep},
      {A::download_link, {FOREIGN}, C::drop},
      {A::download_link, {PLAIN_COMPANY}, C::drop},
      {A::download_link, {PLAIN_FOREIGN}, C::drop},
      {A::download_link, {"mailto:a@b.example"}, C::drop},
      {A::download_link, {}, C::drop},
      // The link is not what this item fetches.
      {A::download_link, {"", IMAGE}, C::drop},
      {A::download_image, {"", IMAGE}, C::keep},
      {A::download_image, {"", "data:image/png;base64,AAAA"}, C::keep},
      {A::download_image, {"", FOREIGN_IMAGE}, C::drop},
      {A::download_image, {COMPANY, FOREIGN_IMAGE}, C::drop},
      {A::download_image, {"", "http://werkhof.tavo.test/bild.png"}, C::drop},
      {A::download_video, {"", "", "https://werkhof.tavo.test/film.webm"}, C::keep},
      {A::download_video, {"", "", "https://fremd.example/film.webm"}, C::drop},
      {A::download_audio, {"", "", "https://werkhof.tavo.test/ton.ogg"}, C::keep},
      {A::download_audio, {"", "", "http://werkhof.tavo.test/ton.ogg"}, C::drop},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name(context_item(c.action, c.target, may_download)), name(c.choice))
        << static_cast<int>(c.action) << " link=" << c.target.link << " image=" << c.target.image
        << " media=" << c.target.media;
  // Without a rule nothing is fetched.
  EXPECT_EQ(context_item(A::download_link, {COMPANY}, nullptr), C::drop);
}

TEST(ContextMenu, OpenLinkIsTheAppsOwnAndNothingOpensAnotherWindow) {
  // The last element is wrapped in std::string because every element of the list must have one
  // type for the loop to deduce it.
  for (const auto& link : {COMPANY, FOREIGN, PLAIN_COMPANY, PLAIN_FOREIGN, std::string("mailto:a@b.example")}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(context_item(A::open_link, {link}, may_download), C::open_link);
    // The same address sits in link, image and media, so an item cannot be dropped merely because
    // the field it works on is empty.
    for (A a : {A::open_link_in_new_window, A::open_image_in_new_window, A::open_frame_in_new_window,
                A::open_video_in_new_window, A::open_audio_in_new_window})
      EXPECT_EQ(context_item(a, {link, link, link}, may_download), C::drop) << static_cast<int>(a);
  }
  // Without a link there is nothing to open, so even the app's own item goes.
  EXPECT_EQ(context_item(A::open_link, {}, may_download), C::drop);
}

TEST(ContextMenu, EditingHistoryAndCopyingItemsStayWhateverTheTarget) {
  const A kept[] = {A::copy_link,     A::copy_image,      A::copy_image_address,  A::copy_video_address,
                    A::copy_audio_address, A::go_back,   A::go_forward,          A::stop,
                    A::reload,        A::copy,            A::cut,                 A::paste,
                    A::paste_as_plain_text, A::remove,    A::select_all,          A::input_methods,
                    A::unicode,       A::insert_emoji,    A::spelling_guess,      A::no_guesses_found,
                    A::ignore_spelling, A::learn_spelling, A::ignore_grammar,     A::font_menu,
                    A::bold,          A::italic,          A::underline,           A::outline,
                    A::toggle_media_controls, A::toggle_media_loop, A::enter_video_full_screen, A::media_play,
                    A::media_pause,   A::media_mute};
  // One target is empty and the other holds only addresses that may_download refuses. "keep" for
  // both shows that neither a missing address nor the download rule counts for these actions.
  for (A a : kept)
    for (const auto& target : {ContextTarget{}, ContextTarget{FOREIGN, FOREIGN_IMAGE, FOREIGN}})
      EXPECT_EQ(name(context_item(a, target, may_download)), "keep") << static_cast<int>(a);
}

TEST(ContextMenu, UnnamedItemsAndDeveloperToolsGo) {
  // The target holds company addresses in all three fields, which the rule accepts, so "drop" can
  // only come from the action itself. The two casts stand for action numbers given without a name.
  for (A a : {A::none, A::custom, A::inspect_element, static_cast<A>(46), static_cast<A>(9999)})
    EXPECT_EQ(name(context_item(a, {COMPANY, IMAGE, IMAGE}, may_download)), "drop") << static_cast<int>(a);
}

}  // namespace
