/*
 * Runs an HTTPS GET with libcurl and hands the body to the caller's callback piece by piece.
 * http_get sets libcurl up and calls attempt for one route after another, moving on only while the
 * proxy itself is the obstacle. Each attempt owns a Transfer on its stack, which on_header and
 * on_write fill from inside curl_easy_perform, so status, length and byte count are known once
 * that call returns. failure_text and failure_kind then query the same handle, so they must run
 * before it is cleaned up. status_text needs no connection and only words a status code.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace updater {
namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 30;
constexpr long MAX_REDIRECTS = 10;

// The once_flag lets several threads make their first request at the same time: one runs the
// global setup, the others wait until it is done.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one attempt, shared by attempt and the two libcurl callbacks, which get its address as
// their user pointer. It therefore has to stay in place until curl_easy_perform returns.
struct Transfer {
  CURL* curl = nullptr;
  const BodyFn* on_body = nullptr;
  ResponseHead head;
  // Set with the first body piece. If it is still false after the transfer, there was no body and
  // attempt reads status and length itself.
  bool head_complete = false;
  // Tells a stop asked for by the caller from a real failure, since libcurl reports both as an
  // error code.
  bool stopped = false;
  // Counts the body bytes libcurl delivered, including a piece that the caller answered with
  // false.
  std::uint64_t received = 0;
};

// Remembers the reason phrase of the latest status line; a redirect or a
// "100 Continue" is followed by another one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Clearing first keeps the phrase of an earlier answer from sticking to a later one that has
    // none. In "HTTP/1.1 404 Not Found" the blanks are at positions 8 and 12, so the phrase starts
    // at 13.
    t->head.reason.clear();
    auto code_start = line.find(' ');
    if (code_start != std::string_view::npos) {
      auto reason_start = line.find(' ', code_start + 1);
      if (reason_start != std::string_view::npos) {
        std::string_view reason = line.substr(reason_start + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
        // Only printable ASCII reaches an error text.
        for (char c : reason)
          if (c >= 0x20 && c < 0x7f) t->head.reason += c;
      }
    }
  }
  // Any other count would make libcurl abort the transfer, so lines of no interest are reported as
  // consumed too.
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The callback is promised a filled head, so status and length are fetched before the first
  // piece is passed on. The length stays unset when libcurl reports -1, as for a chunked answer.
  if (!t->head_complete) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      t->head.content_length = static_cast<std::uint64_t>(length);
    t->head_complete = true;
  }
  t->received += n;
  // The span points into libcurl's own buffer and is valid only during this call, so a callback
  // that needs the bytes later must copy them.
  if (!(*t->on_body)(t->head, std::as_bytes(std::span(data, n)))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

std::string seconds_text(std::chrono::seconds s) {
  return std::to_string(s.count()) + (s.count() == 1 ? " second" : " seconds");
}

// libcurl's own texts name the mechanism ("Operation timed out", "SSL_read:
// unexpected eof"); these say what the server did.
std::string failure_text(CURL* c, CURLcode rc, const char* buffer, const Request& request,
                         const Transfer& t, std::chrono::steady_clock::duration took) {
  // libcurl does not fill the buffer for every error. The caller zeroes it beforehand, so an empty
  // one means falling back to the general text for the code.
  std::string detail = buffer[0] != '\0' ? buffer : curl_easy_strerror(rc);
  const std::string received = std::to_string(t.received) + " bytes received";
  std::optional<std::uint64_t> length = t.head.content_length;
  // When the transfer broke before the first body piece, on_write never stored a length, but
  // libcurl may already know it from the headers.
  if (!length) {
    curl_off_t declared = -1;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared >= 0)
      length = static_cast<std::uint64_t>(declared);
  }
  switch (rc) {
    // One code covers three limits, told apart in order: the total time, the connection timeout
    // and the minimum speed. With a limit of 60 seconds, a stop after 59.95 counts as the total
    // limit, because 59.95 + 0.1 reaches 60.
    case CURLE_OPERATION_TIMEDOUT: {
      // libcurl's timer rounds to milliseconds and may fire a little early.
      if (request.time_limit.count() > 0 && took + std::chrono::milliseconds(100) >= request.time_limit)
        return "no complete answer within " + seconds_text(request.time_limit) + " (" + received + ")";
      curl_off_t secure_since = 0;
      // This time stays 0 until a TLS handshake has finished, so 0 means that the transfer proper
      // had not begun and the minimum speed cannot be the cause.
      curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &secure_since);
      if (secure_since == 0) return detail;  // still connecting: curl's text says so
      return "the server sent less than " + std::to_string(request.min_speed) + " bytes per second for " +
             seconds_text(request.min_speed_window) + " (" + received + ")";
    }
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: {
      // With 500 bytes received and 2000 declared this gives "the connection broke off after 500
      // of 2000 bytes"; without a declared length the "of 2000" is left out.
      std::string text = "the connection broke off after " + std::to_string(t.received);
      if (length) text += " of " + std::to_string(*length);
      return text + " bytes (" + detail + ")";
    }
    case CURLE_UNSUPPORTED_PROTOCOL: {
      char* target = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &target);
      // The effective address differs from the requested one only after a redirect. If they are
      // equal, the caller's own address had the unsupported scheme and libcurl's text is enough.
      if (target && request.url != target)
        return "the server redirected to " + std::string(target) + ", which is not an https address";
      return detail;
    }
    default:
      return detail;
  }
}

// Sorts a libcurl code into the category a caller can act on. TLS and certificate trouble is kept
// apart from the network, and a bad or endless redirect counts as the server's answer. Whatever is
// not listed, timeouts and broken transfers included, is a network error.
ErrorKind failure_kind(CURL* c, CURLcode rc, const Request& request) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::secure_connection;
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // A redirect to a plain address is what the server answered.
      char* target = nullptr;
      curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &target);
      return target && request.url != target ? ErrorKind::server_answer : ErrorKind::other;
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::server_answer;
    default:
      return ErrorKind::network;
  }
}

}  // namespace

namespace {

// One attempt along one route (none: libcurl's defaults). `proxy_unreachable`
// says whether a failure was the proxy itself, before anything of the
// server's came through.
Result<ResponseHead> attempt(const Request& request, const BodyFn& on_body, const ProxyRoute* route,
                             bool& proxy_unreachable) {
  // http_get passes the same variable to each attempt, so a value left from the previous route
  // must not survive an early return.
  proxy_unreachable = false;
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Error{"cannot start a network request"};
  // libcurl keeps only a pointer to this list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));

  Transfer t;
  t.curl = curl.get();
  t.on_body = &on_body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // The first address and redirect targets are governed by separate options; without the second
  // one, a redirect could lead to another scheme.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (route) {
    // The route decides alone: an empty proxy is a direct connection, and
    // an empty exception list keeps libcurl from reading no_proxy itself.
    curl_easy_setopt(c, CURLOPT_PROXY, route->url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    // A proxy spoken to over TLS is checked like a server.
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
  if (request.min_speed > 0 && request.min_speed_window.count() > 0) {
    // curl_easy_setopt is variadic and reads a long here, so the casts are needed: a narrower
    // integer would not be converted by the compiler.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.min_speed));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.min_speed_window.count()));
  }
  if (request.time_limit.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.time_limit.count()));
  // Worker threads: no signals for timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  const auto took = std::chrono::steady_clock::now() - start;
  // Must come before the check of rc: after a stop by the caller, rc holds a write error, yet the
  // head is a valid result. The length check further down would also reject the deliberately short
  // body.
  if (t.stopped) return t.head;
  const std::string through =
      route && route->kind != ProxyKind::direct ? " (through proxy " + route->shown + ")" : "";
  if (rc != CURLE_OK) {
    // The next route may be tried only if this proxy failed before the server was reached: a proxy
    // was in use, no body byte arrived, the code is about connecting, and no TLS handshake was
    // completed. With any of these unmet, the failure is final.
    if (route && route->kind != ProxyKind::direct && t.received == 0 &&
        (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT || rc == CURLE_PROXY)) {
      curl_off_t secure_since = 0;
      curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &secure_since);
      proxy_unreachable = secure_since == 0;
    }
    return Error{"request to " + request.url + " failed: " + failure_text(c, rc, error_buffer, request, t, took) +
                     through,
                 failure_kind(c, rc, request)};
  }
  if (!t.head_complete) {
    // No body at all (204, an empty 200, a 404 without text).
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      t.head.content_length = static_cast<std::uint64_t>(length);
  }
  // libcurl reports a short body as an error already; this also covers a
  // server that closes early without curl noticing.
  if (t.head.content_length && t.received < *t.head.content_length)
    return Error{"request to " + request.url + " failed: the body ended after " +
                     std::to_string(t.received) + " of " + std::to_string(*t.head.content_length) +
                     " bytes" + through,
                 ErrorKind::network};
  return t.head;
}

}  // namespace

// With a proxy and then a direct route, an unreachable proxy leads to the direct attempt, while a
// 404 through the proxy is an answer and ends the loop. If all routes fail, the error of the last
// one tried is returned.
Result<ResponseHead> http_get(const Request& request, const BodyFn& on_body) {
  ensure_curl();
  bool proxy_unreachable = false;
  if (!request.routes) return attempt(request, on_body, nullptr, proxy_unreachable);
  if (request.routes->empty())
    return Error{"request to " + request.url + " failed: no usable proxy for it", ErrorKind::network};
  std::optional<Result<ResponseHead>> last;
  for (const auto& route : *request.routes) {
    // A repeat cannot mix two bodies, because proxy_unreachable is set only when no body byte was
    // received, so the callback has no data from the failed route.
    last.emplace(attempt(request, on_body, &route, proxy_unreachable));
    if (last->ok() || !proxy_unreachable) break;
  }
  // The list is known not to be empty here, so the loop ran at least once and `last` holds a
  // result.
  return std::move(*last);
}

std::string status_text(long status, std::string_view server_reason) {
  struct Phrase {
    long code;
    std::string_view text;
  };
  // Codes missing from this table take the server's phrase: 599 with "Busy" becomes "599 Busy",
  // and without a phrase just "599". For a listed code the server's wording is ignored.
  static constexpr Phrase phrases[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"}, {511, "Network Authentication Required"},
  };
  std::string text = std::to_string(status);
  auto it = std::find_if(std::begin(phrases), std::end(phrases),
                         [&](const Phrase& p) { return p.code == status; });
  if (it != std::end(phrases))
    text += " " + std::string(it->text);
  else if (!server_reason.empty())
    text += " " + std::string(server_reason);
  return text;
}

}  // namespace updater
