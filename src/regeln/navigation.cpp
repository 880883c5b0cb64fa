#include "regeln/navigation.h"

#include <array>
#include <regex>

#include "konfiguration/berechtigungen.h"
#include "regeln/text.h"
#include "url/url.h"

namespace tavo::regeln {
namespace {

constexpr std::array<std::string_view, 2> INTERNE_PRAEFIXE{"about:", "data:"};
// A blob address names the origin whose page made it: "blob:" + origin + "/" + id.
constexpr std::string_view BLOB_PRAEFIX = "blob:";
constexpr std::array<std::string_view, 2> WEB_PRAEFIXE{"https://", "http://"};
constexpr std::array<std::string_view, 4> AUSSEN_PRAEFIXE{"https://", "http://", "mailto:", "tel:"};

template <size_t N>
bool beginnt_mit_einem(std::string_view text, const std::array<std::string_view, N>& praefixe) {
  for (auto p : praefixe)
    if (text.starts_with(p)) return true;
  return false;
}

// The host as the URL parser sees it: without user info and port, lower case,
// IDNA-mapped. Nothing for text that does not parse.
std::optional<std::string> host_von(std::string_view adresse) {
  auto url = url::parse(adresse);
  if (!url || !url->has_host) return std::nullopt;
  return std::move(url->host);
}

}  // namespace

Navigationsregeln Navigationsregeln::aus_konfiguration() {
  const std::string schema(konfiguration::ASSET_SCHEME);
  // No asset host: this shell serves the embedded pages under its own
  // scheme, so http(s)://<scheme>.localhost would be whatever listens on the
  // machine's loopback, not the app's pages.
  return {schema + "://", "", "." + std::string(konfiguration::SERVICE_DOMAIN)};
}

namespace {

// Origins the window may show, as patterns of their serialised form.
std::vector<std::string> herkunft_muster(const Navigationsregeln& regeln) {
  // Domains hold letters, digits, hyphens and dots; only the dots need escaping.
  auto woertlich = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '.') out += '\\';
      out += c;
    }
    return out;
  };
  // Optional user info (serialised, "@" inside it is percent-encoded), an
  // optional port, and the path's "/" that serialisation always writes.
  const std::string info = "([^/?#@]*@)?", port = "(:[0-9]*)?/";
  std::vector<std::string> herkuenfte{woertlich(regeln.asset_praefix)};
  if (!regeln.asset_host.empty()) herkuenfte.push_back("https?://" + info + woertlich(regeln.asset_host) + port);
  herkuenfte.push_back("https://" + info + "[^/?#@:]+" + woertlich(regeln.dashboard_endung) + port);
  return herkuenfte;
}

// The document filter's patterns for blobs: "blob:" and an origin the window
// may show, then the "/" before the blob's id.
std::vector<std::string> blob_muster(const Navigationsregeln& regeln) {
  std::vector<std::string> muster;
  for (const auto& h : herkunft_muster(regeln)) muster.push_back("^blob:" + h);
  return muster;
}

// The blob patterns compiled, kept per thread for the rules last asked about
// (one set in the app), so a navigation does not compile them again.
const std::vector<std::regex>& blob_regeln(const Navigationsregeln& regeln) {
  thread_local struct {
    Navigationsregeln fuer;
    std::vector<std::regex> regexe;
    bool gefuellt = false;
  } zuletzt;
  if (!zuletzt.gefuellt || zuletzt.fuer.asset_praefix != regeln.asset_praefix ||
      zuletzt.fuer.asset_host != regeln.asset_host || zuletzt.fuer.dashboard_endung != regeln.dashboard_endung) {
    zuletzt.regexe.clear();
    for (const auto& muster : blob_muster(regeln))
      zuletzt.regexe.emplace_back(muster, std::regex::icase | std::regex::optimize);
    zuletzt.fuer = regeln;
    zuletzt.gefuellt = true;
  }
  return zuletzt.regexe;
}

}  // namespace

bool adresse_erlaubt(std::string_view adresse, const Navigationsregeln& regeln) {
  const std::string_view text = leer_trimmen(adresse);

  if (text.starts_with(regeln.asset_praefix)) return true;
  if (beginnt_mit_einem(text, INTERNE_PRAEFIXE)) return true;
  if (text.starts_with(BLOB_PRAEFIX)) {
    // Only a blob that a page the window may show made: a foreign frame's
    // blob would otherwise put that frame's content into the window. Judged
    // by the document filter's own blob patterns (which, like every filter
    // pattern, ignore case), so both always agree.
    for (const auto& muster : blob_regeln(regeln))
      if (std::regex_search(text.begin(), text.end(), muster)) return true;
    return false;
  }
  if (!beginnt_mit_einem(text, WEB_PRAEFIXE)) return false;

  const auto host = host_von(text);
  if (!host) return false;
  if (!regeln.asset_host.empty() && *host == regeln.asset_host) return true;
  return text.starts_with("https://") && liegt_unter(*host, regeln.dashboard_endung);
}

bool liegt_unter(std::string_view host, std::string_view endung) {
  return host.size() > endung.size() && host.ends_with(endung);
}

bool seite_freigegeben(std::string_view seite) {
  const auto url = url::parse(seite);
  if (!url || !url->has_host) return false;
  for (const auto& muster : berechtigungen::FREIGABE.seiten) {
    if (url->scheme != muster.schema) continue;
    if (muster.unter_domain ? liegt_unter(url->host, "." + std::string(muster.host)) : url->host == muster.host)
      return true;
  }
  return false;
}

std::vector<std::string> erlaubte_dokumente(const Navigationsregeln& regeln) {
  std::vector<std::string> muster;
  for (const auto& h : herkunft_muster(regeln)) muster.push_back("^" + h);
  for (auto& b : blob_muster(regeln)) muster.push_back(std::move(b));
  for (auto p : INTERNE_PRAEFIXE) muster.push_back("^" + std::string(p));
  return muster;
}

bool benachrichtigung_erlaubt(std::string_view herkunft, const Navigationsregeln& regeln) {
  // An origin has no path; the rule judges the page at its root.
  const std::string_view text = leer_trimmen(herkunft);
  return text.starts_with("https://") && text.find_first_of("/?#@", 8) == std::string_view::npos &&
         adresse_erlaubt(std::string(text) + "/", regeln);
}

bool aussen_link(std::string_view adresse) {
  return beginnt_mit_einem(leer_trimmen(adresse), AUSSEN_PRAEFIXE);
}

std::span<const std::string_view> aussen_praefixe() { return AUSSEN_PRAEFIXE; }

}  // namespace tavo::regeln
