// The window's navigation bookkeeping, apart from the engine: which
// navigation goes ahead, which is judged when its response shows it is the
// window's own document, and which page load the log hears of. Fed with
// plain addresses and small enumerations by the GTK side, which carries the
// answers out.
//
// The engine asks before every navigation but does not say whether it is
// the page's or one of its frames'. Frames may show what the page embeds (a
// map, a video), so an https address the window may not show is let
// through at first and judged at its response, when the engine says whether
// it is the main document; a failure before that is judged at the failure.
// That takes the document filter, which stops the window's own document
// before it is sent: until one is in place, and for good if none can be
// built, a foreign https or plain-http address is refused at once.
// A refused address for the desktop's handler (mail, telephone, the web)
// is sent there at once only after a user gesture. Without one it is
// refused and logged at once, but sent only when it turns out to be the
// window's own: it is let run, the engine cannot show a mail or telephone
// address and fails the main frame's load with it, the document filter
// stops a plain-http one; a frame's fails unseen (the engine does not load
// plain http into frames of a secure page). Everything else is judged at
// once, so a refused plain-http or non-web address never gets a request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tavo::shell {

// What the engine reports about one navigation before it starts.
struct Navigation {
  std::string uri;
  // The user clicked or typed for it (in whichever frame it comes from).
  bool user_gesture = false;
};

// judge_at_failure: let it run; it cannot load in the window, and only the
// window's own ends in a failure the gate hears of.
enum class NavigationAnswer { let_through, refuse, judge_at_response, judge_at_failure };
enum class ResponseAnswer { engine_default, refuse };
enum class LoadFailure {
  superseded,  // refused by policy, turned into a download, or cancelled
  filtered,    // stopped by the document filter before it was sent
  other,
};
enum class FailureAnswer { handled, error_page };
enum class ProcessEnd { requested, crashed, memory_limit };
// failure_page: the window shows its failure page for the address it showed.
enum class ProcessAnswer { nothing, failure_page, start_over, stay };
enum class DownloadAnswer { fetch, refuse };

class NavigationGate {
 public:
  struct Hooks {
    // May the window show this address; pure, asked as often as needed.
    std::function<bool(const std::string& uri)> may_show;
    // The window's navigation handler: logs, with `send_out` sends a
    // refused address elsewhere, and answers whether the address may load.
    // Called once per refused or allowed navigation.
    std::function<bool(const std::string& uri, bool send_out)> hand_over;
    // Whether the handler would send this refused address elsewhere; pure.
    std::function<bool(const std::string& uri)> may_send_out;
    // Sends a refused address elsewhere whose refusal is logged already.
    std::function<void(const std::string& uri)> send_out;
    // A page of the window started or finished loading.
    std::function<void(LoadPhase, const std::string& uri)> report;
  };

  // The gate starts strict: no address is let through for judging at its
  // response or its failure that could be requested from the window
  // itself, until filter_ready.
  explicit NavigationGate(Hooks hooks);

  NavigationAnswer navigation(const Navigation& navigation);
  // A page asks for a new window. The one window takes it instead: the
  // answer is an address to load in it (judged again as a navigation), or
  // nothing.
  std::optional<std::string> new_window(const std::string& uri, bool user_gesture);
  // The response for the main frame's main document.
  ResponseAnswer main_document_response(const std::string& uri);
  // The load-changed phases, with the address the view reports then.
  void load_started(const std::string& view_uri);
  void load_moved(const std::string& view_uri);  // redirected or committed
  void load_finished(const std::string& view_uri);
  // error_page: the window shows a failure page for the address in place
  // of the page; its own load is no page of the window.
  FailureAnswer load_failed(const std::string& failing_uri, LoadFailure kind);
  // The document filter is in place in the window's web view.
  void filter_ready();
  // A response the engine turns into a download instead of showing it
  // (an attachment, a type it cannot show), in any frame.
  void download_response(const std::string& uri);
  // A download starts. One the page started through a navigation the gate
  // let through (a link with a download attribute in a frame), or that a
  // navigation's response became (reported through download_response), is
  // the page's, judged as that navigation. Any other was asked for by the
  // app (an item of the context menu): only for an address the window may
  // show, and never over plain http.
  DownloadAnswer download(const std::string& uri);
  // Whether the engine may request this address for a download of its own;
  // pure.
  bool may_download(const std::string& uri) const;
  // The page's process ended while the window showed `shown_uri`; `now_us`
  // is a monotonic clock in microseconds. After a crash the window shows
  // its failure page for an address it may show, else it starts over on
  // its first page; not again within half a minute, so a page that crashes
  // the engine at once does not keep the machine busy.
  ProcessAnswer page_process_ended(ProcessEnd reason, std::int64_t now_us, const std::string& shown_uri);

 private:
  bool may_show(const std::string& uri) const { return !m_hooks.may_show || m_hooks.may_show(uri); }
  bool hand_over(const std::string& uri, bool send = true) const {
    return !m_hooks.hand_over || m_hooks.hand_over(uri, send);
  }
  bool may_send_out(const std::string& uri) const { return m_hooks.may_send_out && m_hooks.may_send_out(uri); }
  void send_out(const std::string& uri) const {
    if (m_hooks.send_out) m_hooks.send_out(uri);
  }
  void report(LoadPhase phase, const std::string& uri) const {
    if (m_hooks.report) m_hooks.report(phase, uri);
  }
  template <typename T>
  static void remember(std::vector<T>& list, T item);
  NavigationAnswer judge(const Navigation& navigation);
  void resolve_start(const std::string& uri);
  struct Deferred {
    std::string uri;
    // Refused and logged already (an address for elsewhere, without a
    // gesture): only the sending is left.
    bool logged = false;
    // Counts the deferred navigations: which came after a load started.
    std::uint64_t number = 0;
  };
  void defer(const Navigation& navigation, bool logged);
  std::optional<Deferred> take_deferred(const std::string& failing_uri, LoadFailure kind);
  void settle(const Deferred& deferred) const;
  void forget_deferred(const std::string& uri);

  Hooks m_hooks;
  // Navigations let through since the last load started, oldest first.
  // Frames' navigations arrive here too, and nothing says which one the
  // next start belongs to; the main document's response, commit or failure
  // tells. A rule for frames alone would look its navigation up there.
  std::vector<Navigation> m_pending;
  // Navigations let through for judging at their response or failure, not
  // yet judged. When the document filter stops one, the engine reports the
  // failure under the address the load began with, which for a server
  // redirect is another one. Those for elsewhere that are still here when
  // a page load has finished were frames'.
  std::vector<Deferred> m_deferred;
  // The number of the last navigation deferred, and of the last one
  // deferred before the current load started.
  std::uint64_t m_deferred_count = 0;
  std::uint64_t m_deferred_before_load = 0;
  // The load that started could belong to more than one of the navigations
  // let through before it: its start is reported once its address is known.
  bool m_start_unknown = false;
  // The main frame is loading an address the window may not show: it ends
  // refused, so neither its start nor its end is a page of the window.
  bool m_refused_load = false;
  // Until the document filter is in place, an https or plain-http address
  // the window may not show is refused at once, frame or not.
  bool m_filter_in_place = false;
  // A failure page replaces a failed load: the failed load's end, then the
  // failure page's own load, are no pages of the window.
  enum class FailurePage { none, failed_load_ending, expected, loading };
  FailurePage m_failure_page = FailurePage::none;
  void show_failure_page(const std::string& uri, FailurePage from);
  // Addresses of navigations let through, in any frame, and of responses
  // turned into downloads, newest last: a download of one of them is the
  // page's.
  std::vector<std::string> m_page_addresses;
  // When the page's process last ended unasked.
  std::int64_t m_last_crash = 0;
};

}  // namespace tavo::shell
