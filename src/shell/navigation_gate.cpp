#include "shell/navigation_gate.h"

#include <algorithm>
#include <utility>
#include <cctype>

namespace tavo::shell {
namespace {

// Enough for a page's frames between two loads; the oldest go first.
constexpr std::size_t KEPT_DECISIONS = 16;
constexpr std::int64_t CRASH_PAUSE_US = 30'000'000;

std::string scheme_of(const std::string& uri) {
  const auto colon = uri.find(':');
  return colon == std::string::npos ? std::string() : uri.substr(0, colon);
}

bool plain_http(const std::string& uri) {
  std::string scheme = scheme_of(uri);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http";
}

}  // namespace

NavigationGate::NavigationGate(Hooks hooks) : m_hooks(std::move(hooks)) {}

template <typename T>
void NavigationGate::remember(std::vector<T>& list, T item) {
  if (list.size() >= KEPT_DECISIONS) list.erase(list.begin());
  list.push_back(std::move(item));
}

NavigationAnswer NavigationGate::navigation(const Navigation& navigation) {
  const NavigationAnswer answer = judge(navigation);
  if (answer != NavigationAnswer::refuse) remember(m_page_addresses, navigation.uri);
  return answer;
}

NavigationAnswer NavigationGate::judge(const Navigation& navigation) {
  const std::string& uri = navigation.uri;
  const bool shown = may_show(uri);
  if (!shown && uri.starts_with("https://") && m_filter_in_place) {
    defer(navigation, false);
    return NavigationAnswer::judge_at_response;
  }
  if (!shown && !navigation.user_gesture && may_send_out(uri)) {
    hand_over(uri, false);
    // A web address would be requested if it is the window's own and no
    // document filter is in place: refused without sending.
    if (uri.starts_with("https://") || uri.starts_with("http://")) {
      if (!m_filter_in_place) return NavigationAnswer::refuse;
    }
    defer(navigation, true);
    return NavigationAnswer::judge_at_failure;
  }
  if (!hand_over(uri)) return NavigationAnswer::refuse;
  remember(m_pending, navigation);
  return NavigationAnswer::let_through;
}

std::optional<std::string> NavigationGate::new_window(const std::string& uri, bool user_gesture) {
  // The engine does not let a page put data: or about: addresses into the
  // top frame, and a load through the API would go around that.
  const std::string scheme = scheme_of(uri);
  if (scheme == "data" || scheme == "about") return std::nullopt;
  if (may_show(uri)) return uri;
  // Nothing tells whose request it was: unasked, nothing goes elsewhere.
  hand_over(uri, user_gesture);
  return std::nullopt;
}

ResponseAnswer NavigationGate::main_document_response(const std::string& uri) {
  if (m_start_unknown) resolve_start(uri);
  if (may_show(uri)) return ResponseAnswer::engine_default;  // a page or a download
  forget_deferred(uri);
  hand_over(uri);
  return ResponseAnswer::refuse;
}

void NavigationGate::defer(const Navigation& navigation, bool logged) {
  remember(m_pending, navigation);
  remember(m_deferred, Deferred{navigation.uri, logged, ++m_deferred_count});
}

void NavigationGate::load_started(const std::string& view_uri) {
  m_deferred_before_load = m_deferred_count;
  // The failure page's own load; a navigation let through since then is
  // the user's, which goes ahead instead.
  if (std::exchange(m_failure_page, FailurePage::none) == FailurePage::expected && m_pending.empty()) {
    m_failure_page = FailurePage::loading;
    return;
  }
  // At the start of a page-initiated load the view still reports the page
  // being left: the navigation let through is the better address.
  std::vector<Navigation> pending = std::exchange(m_pending, {});
  if (pending.size() > 1) {
    m_start_unknown = true;
    m_refused_load = false;
    return;
  }
  m_start_unknown = false;
  const std::string uri = pending.empty() ? view_uri : pending.front().uri;
  m_refused_load = !uri.empty() && !may_show(uri);
  if (!m_refused_load) report(LoadPhase::started, uri);
}

void NavigationGate::resolve_start(const std::string& uri) {
  m_start_unknown = false;
  m_refused_load = !uri.empty() && !may_show(uri);
  if (!m_refused_load) report(LoadPhase::started, uri);
}

void NavigationGate::load_moved(const std::string& view_uri) {
  if (m_failure_page == FailurePage::loading) return;
  if (m_start_unknown) return resolve_start(view_uri);
  // A refused address that redirected to one the window may show is a page
  // after all: its start counts from here.
  if (m_refused_load && !view_uri.empty() && may_show(view_uri)) {
    m_refused_load = false;
    report(LoadPhase::started, view_uri);
  }
}

void NavigationGate::load_finished(const std::string& view_uri) {
  switch (std::exchange(m_failure_page, FailurePage::none)) {
    case FailurePage::failed_load_ending:
      // The engine reports the failed load's end under the page it leaves.
      m_failure_page = FailurePage::expected;
      m_refused_load = false;
      m_start_unknown = false;
      return;
    case FailurePage::loading:
      return;
    default:
      break;
  }
  if (m_start_unknown) resolve_start(view_uri);
  std::erase_if(m_deferred, [](const Deferred& d) { return d.logged; });
  if (std::exchange(m_refused_load, false)) return;
  report(LoadPhase::finished, view_uri);
}

// The deferred navigation a failure of the window's own load is about, when
// that can be told: the one under the failing address. The document filter
// stops a server redirect's target under the address the load began with,
// one it lets pass: then the navigation is the redirect's, decided since the
// load started, if that is the only one. With more, or with the window's
// own pushed out of memory, a frame's would be taken for the window's.
std::optional<NavigationGate::Deferred> NavigationGate::take_deferred(const std::string& failing_uri,
                                                                      LoadFailure kind) {
  auto found = std::find_if(m_deferred.begin(), m_deferred.end(),
                            [&](const Deferred& d) { return d.uri == failing_uri; });
  if (found == m_deferred.end() && kind == LoadFailure::filtered && may_show(failing_uri)) {
    const auto since_start = [this](const Deferred& d) { return d.number > m_deferred_before_load; };
    found = std::find_if(m_deferred.begin(), m_deferred.end(), since_start);
    if (found != m_deferred.end() && std::find_if(std::next(found), m_deferred.end(), since_start) != m_deferred.end())
      return std::nullopt;
  }
  if (found == m_deferred.end()) return std::nullopt;
  Deferred deferred = std::move(*found);
  m_deferred.erase(found);
  return deferred;
}

void NavigationGate::settle(const Deferred& deferred) const {
  if (deferred.logged)
    send_out(deferred.uri);
  else
    hand_over(deferred.uri);
}

void NavigationGate::forget_deferred(const std::string& uri) {
  std::erase_if(m_deferred, [&](const Deferred& d) { return d.uri == uri; });
}

FailureAnswer NavigationGate::load_failed(const std::string& failing_uri, LoadFailure kind) {
  if (m_start_unknown && !failing_uri.empty()) resolve_start(failing_uri);
  if (kind == LoadFailure::superseded) return FailureAnswer::handled;
  // The document filter stopped the window's own document (the refusal the
  // response would have brought, before anything was sent), or the window's
  // own navigation to an address it cannot show (mail, telephone) failed
  // under that address.
  if (auto deferred = take_deferred(failing_uri, kind)) {
    settle(*deferred);
    return FailureAnswer::handled;
  }
  if (may_show(failing_uri)) {
    show_failure_page(failing_uri, FailurePage::failed_load_ending);
    return FailureAnswer::error_page;
  }
  // A navigation let through for judging that failed before its response:
  // the window does not show it.
  forget_deferred(failing_uri);
  hand_over(failing_uri);
  return FailureAnswer::handled;
}

void NavigationGate::show_failure_page(const std::string& uri, FailurePage from) {
  report(LoadPhase::failed, uri);
  m_failure_page = from;
}

void NavigationGate::filter_ready() { m_filter_in_place = true; }

void NavigationGate::download_response(const std::string& uri) { remember(m_page_addresses, uri); }

DownloadAnswer NavigationGate::download(const std::string& uri) {
  if (plain_http(uri)) return DownloadAnswer::refuse;
  const auto page = std::find(m_page_addresses.rbegin(), m_page_addresses.rend(), uri);
  if (page != m_page_addresses.rend()) {
    m_page_addresses.erase(std::next(page).base());
    return DownloadAnswer::fetch;
  }
  return may_download(uri) ? DownloadAnswer::fetch : DownloadAnswer::refuse;
}

bool NavigationGate::may_download(const std::string& uri) const { return !plain_http(uri) && may_show(uri); }

ProcessAnswer NavigationGate::page_process_ended(ProcessEnd reason, std::int64_t now_us,
                                                 const std::string& shown_uri) {
  if (reason == ProcessEnd::requested) return ProcessAnswer::nothing;
  const bool recently = m_last_crash != 0 && now_us - m_last_crash < CRASH_PAUSE_US;
  m_last_crash = now_us;
  if (recently) return ProcessAnswer::stay;
  if (shown_uri.empty() || !may_show(shown_uri)) return ProcessAnswer::start_over;
  m_pending.clear();
  show_failure_page(shown_uri, FailurePage::expected);
  return ProcessAnswer::failure_page;
}

}  // namespace tavo::shell
