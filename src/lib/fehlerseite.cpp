/*
 * Turns a failed page load into a finished HTML page. The failure kind selects a set of German
 * texts, the address is escaped and set between two of them, and one pass over the template puts
 * the values in their places. Kinds that the shell retries by itself get an extra sentence saying
 * so. The address also yields the link to the dashboard's start, which is hidden when it would
 * lead nowhere new.
 */
#include "lib/fehlerseite.h"

#include <map>

#include "url/url.h"

namespace tavo {
namespace {

using Art = shell::LoadFailureKind;

// Replaces the five characters that matter in HTML text and quoted attributes, so a value fits
// either place: a&b becomes a&amp;b. Working byte by byte is enough for UTF-8, because bytes of
// multi-byte characters never equal these ASCII ones.
std::string html(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"': aus += "&quot;"; break;
      case '\'': aus += "&#39;"; break;
      default: aus += c;
    }
  }
  return aus;
}

// Fills each "{{NAME}}" of the template in one pass, so what is filled in
// is never read as a place again.
std::string fuellen(std::string_view vorlage, const std::map<std::string_view, std::string>& werte) {
  std::string aus;
  for (std::size_t pos = 0;;) {
    const auto auf = vorlage.find("{{", pos);
    // The search for the end starts behind the opening braces. Without an opening, zu takes over
    // npos, so one test covers both a missing start and a missing end, and the rest is copied
    // unchanged.
    const auto zu = auf == std::string_view::npos ? auf : vorlage.find("}}", auf + 2);
    if (zu == std::string_view::npos) {
      aus += vorlage.substr(pos);
      return aus;
    }
    aus += vorlage.substr(pos, auf - pos);
    // For a{{X}}b, auf is 1 and zu is 4: the name is the 1 character at 3, and the search goes on
    // at 6, with b. An unknown name is copied back with its braces, so it shows up in the page.
    const auto wert = werte.find(vorlage.substr(auf + 2, zu - auf - 2));
    aus += wert != werte.end() ? wert->second : std::string(vorlage.substr(auf, zu + 2 - auf));
    pos = zu + 2;
  }
}

// Plain pointers, valid for the whole run because texte() fills them with string literals only.
// The texts are unescaped; fehlerseite() escapes what is shown.
struct Texte {
  const char* art;
  const char* titel;
  // Before and after the address.
  const char* vor;
  const char* nach;
  const char* hinweis;
};

constexpr const char* KEIN_NETZ_VOR = "Das Dashboard unter ";
constexpr const char* KEIN_NETZ_NACH =
    " ist gerade nicht erreichbar. Meist fehlt das Netzwerk (WLAN/LAN) \u2014 oder die Adresse stimmt nicht mehr.";
// Starts with a space because it is appended directly to the kind's own hint.
constexpr const char* VON_SELBST = " Sobald das Netzwerk wieder da ist, versucht die App es von selbst erneut.";

Texte texte(Art art) {
  switch (art) {
    case Art::refused:
      return {"abgelehnt", "Keine Verbindung", KEIN_NETZ_VOR, KEIN_NETZ_NACH, "Der Server hat die Verbindung abgelehnt."};
    case Art::reset:
      return {"abgebrochen", "Keine Verbindung", KEIN_NETZ_VOR, KEIN_NETZ_NACH, "Die Verbindung ist unterwegs abgebrochen."};
    case Art::unknown_host:
      return {"unbekannt", "Keine Verbindung", KEIN_NETZ_VOR, KEIN_NETZ_NACH, "Der Name des Servers ist nicht bekannt."};
    case Art::offline:
      return {"offline", "Keine Verbindung", KEIN_NETZ_VOR, KEIN_NETZ_NACH, "Das Netzwerk ist nicht erreichbar."};
    case Art::timed_out:
      return {"zeit", "Keine Antwort", "Das Dashboard unter ", " antwortet gerade nicht.",
              "Der Server hat zu lange nichts gesendet."};
    case Art::certificate:
      return {"zertifikat", "Verbindung nicht vertrauensw\u00fcrdig",
              "Die Verbindung zu ",
              " ist nicht vertrauensw\u00fcrdig: Das Zertifikat des Servers ist nicht g\u00fcltig. Die App hat "
              "deshalb nichts an diesen Server gesendet.",
              "Bitte wende dich an die IT deiner Firma."};
    case Art::page_process:
      return {"absturz", "Seite abgest\u00fcrzt", "Die Seite unter ", " wurde unerwartet beendet.",
              "Mit \u201eErneut versuchen\u201c l\u00e4dst du sie noch einmal."};
    // Leaves the switch for the general text below, which also catches a value outside the listed
    // kinds.
    case Art::other:
      break;
  }
  return {"anders", "Seite nicht geladen", "Die Seite unter ", " konnte nicht geladen werden.", ""};
}

// The dashboard's own start: its origin and "/".
std::string start_von(const std::string& adresse) {
  const auto geparst = url::parse(adresse);
  const std::string herkunft = geparst ? geparst->origin() : "";
  // An address that does not parse, or has no origin, gives an empty string rather than a lone
  // "/", and fehlerseite() then hides the link.
  return herkunft.empty() ? herkunft : herkunft + "/";
}

}  // namespace

std::string fehlerseite(std::string_view vorlage, Art art, const std::string& adresse) {
  const Texte t = texte(art);
  std::string hinweis = t.hinweis;
  if (shell::retries_by_itself(art)) hinweis += VON_SELBST;
  const std::string start = start_von(adresse);
  // TEXT is the one value with markup of its own, so its parts are escaped before they are joined;
  // escaping the whole would show the span tag as text. START_DA hides the link also when the
  // failed address is already the start, where it would only repeat the retry.
  return fuellen(vorlage, {
                                {"ART", t.art},
                                {"TITEL", html(t.titel)},
                                {"TEXT", html(t.vor) + "<span class=\"adresse\">" + html(adresse) + "</span>" +
                                             html(t.nach)},
                                {"HINWEIS", html(hinweis)},
                                // No way past a certificate the app does not trust.
                                {"KNOEPFE", art == Art::certificate ? "hidden" : ""},
                                {"START", html(start)},
                                {"START_DA", start.empty() || start == adresse ? "hidden" : ""},
                            });
}

}  // namespace tavo
