/*
 * Reduces the input step by step to a bare host, then accepts it only as one label directly under
 * the domain. Scheme, path and port are dropped rather than refused. Failures come back as values
 * carrying the text for the user.
 */
#include "regeln/firma.h"

#include "regeln/text.h"

namespace tavo::regeln {
namespace {

bool label_zeichen(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool label_gueltig(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!label_zeichen(c)) return false;
  return true;
}

}  // namespace

Ergebnis<std::string> firma_pruefen(std::string_view eingabe, std::string_view domain) {
  const std::string endung = "." + std::string(domain);

  std::string text = klein(leer_trimmen(eingabe));
  if (text.empty())
    return Fehler{"Bitte die Firmenadresse eingeben, zum Beispiel werkhof." + std::string(domain)};

  std::string_view rest = text;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);

  // Drop path, port, query and fragment.
  rest = rest.substr(0, rest.find_first_of("/:?#"));
  while (rest.ends_with('.')) rest.remove_suffix(1);

  std::string host(rest);
  // With the domain example.com, "werkhof" becomes "werkhof.example.com"; a name containing a dot
  // must already carry the ending.
  if (host.find('.') == std::string::npos) host += endung;

  if (host.size() < endung.size() || !host.ends_with(endung))
    return Fehler{"Nur Adressen unter " + std::string(domain) + " sind möglich — „" + host +
                  "“ gehört nicht dazu."};

  const std::string_view label = std::string_view(host).substr(0, host.size() - endung.size());
  if (!label_gueltig(label))
    return Fehler{"„" + host + "“ ist keine gültige Firmenadresse. Beispiel: werkhof." + std::string(domain)};

  // Always https, even when http was typed.
  return "https://" + host;
}

}  // namespace tavo::regeln
