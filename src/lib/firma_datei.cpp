/*
 * Keeps two small files in the configuration folder: firma.json with the dashboard address, and a
 * marker whose mere presence says that a company switch was requested. Writing the address
 * replaces the file as a whole; reading it runs a strict event parser and then the navigation
 * rule, and any failure on the way counts as no company. The marker is set before a restart and
 * consumed by the first query after it. Both go through datei_pfad, which creates the folder when
 * needed.
 */
#include "lib/firma_datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "desktop/atomic_file.h"
#include "lib/pfade.h"
#include "regeln/navigation.h"

namespace tavo {
namespace {

using json = nlohmann::json;

std::string systemfehler(int nummer) { return std::strerror(nummer); }

// Reads firma.json strictly: the root is one object, and its "url" member
// appears exactly once and holds a string. Other members, at any depth, are
// ignored; trailing text and invalid UTF-8 fail in the parser itself.
class FirmaLeser : public nlohmann::json_sax<json> {
 public:
  // May already be set when a later part of the text fails to parse, so it counts only once
  // sax_parse has returned true.
  std::optional<std::string> url;

  bool null() override { return wert(false, false); }
  bool boolean(bool) override { return wert(false, false); }
  bool number_integer(number_integer_t) override { return wert(false, false); }
  bool number_unsigned(number_unsigned_t) override { return wert(false, false); }
  bool number_float(number_float_t, const string_t&) override { return wert(false, false); }
  bool binary(binary_t&) override { return wert(false, false); }
  bool string(string_t& s) override {
    // Saved first, because wert() clears the flag.
    const bool war_url = m_erwarte_url;
    if (!wert(true, false)) return false;
    if (war_url) url = s;
    return true;
  }
  bool start_object(std::size_t) override { return wert(false, true); }
  // The depth test turns away an array as root, which wert() could not tell from an object: both
  // merely open a level.
  bool start_array(std::size_t) override { return m_tiefe > 0 && wert(false, true); }
  bool end_object() override { return --m_tiefe, true; }
  bool end_array() override { return --m_tiefe, true; }
  bool key(string_t& name) override {
    // Depth 1 is directly inside the root object; a "url" in a nested object is just another
    // ignored member.
    if (m_tiefe != 1 || name != "url") return true;
    if (m_url_gesehen) return false;  // a second "url"
    m_url_gesehen = m_erwarte_url = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Every value passes through here, and false stops the parser. In {"a":{"url":1},"url":"x"} the
  // root raises the depth to 1 and a's object to 2, where "url" is ignored; back at 1, the second
  // key sets the flag, and "x" clears it and is stored.
  bool wert(bool ist_text, bool oeffnet) {
    if (m_tiefe == 0) {
      // Only one root, and it must be an object.
      if (m_hat_wurzel || !oeffnet || ist_text) return false;
      m_hat_wurzel = true;
    } else if (m_erwarte_url) {
      // Cleared at once so that the flag applies to this value alone; a null, number, object or
      // array here rejects the file.
      m_erwarte_url = false;
      if (!ist_text) return false;
    }
    if (oeffnet) ++m_tiefe;
    return true;
  }

  int m_tiefe = 0;
  bool m_hat_wurzel = false;
  bool m_url_gesehen = false;
  bool m_erwarte_url = false;
};

}  // namespace

Ergebnis<std::filesystem::path> datei_pfad(std::string_view name) {
  const auto ordner = konfigurationsordner();
  if (!ordner) return Fehler{"Der Konfigurationsordner lässt sich nicht bestimmen (HOME fehlt)."};
  std::error_code fehler;
  std::filesystem::create_directories(*ordner, fehler);
  if (fehler) return Fehler{fehler.message()};
  return *ordner / name;
}

std::string firma_json(std::string_view url) {
  // The JSON library does the quoting and escaping. With the replace handler, invalid UTF-8
  // becomes the replacement character, where the default would throw.
  const std::string wert = json(std::string(url)).dump(-1, ' ', false, json::error_handler_t::replace);
  return "{\n  \"url\": " + wert + "\n}";
}

std::optional<std::string> firma_url_aus_json(std::string_view inhalt) {
  FirmaLeser leser;
  if (!json::sax_parse(inhalt, &leser, json::input_format_t::json, true)) return std::nullopt;
  // Still empty for a valid object without "url", such as {}.
  return leser.url;
}

std::optional<std::string> firma_lesen() {
  const auto pfad = datei_pfad("firma.json");
  if (!pfad) return std::nullopt;
  std::ifstream datei(pfad.wert(), std::ios::binary);
  if (!datei) return std::nullopt;
  const std::string inhalt{std::istreambuf_iterator<char>(datei), {}};
  if (datei.bad()) return std::nullopt;
  auto url = firma_url_aus_json(inhalt);
  // Checked again on each read, since the file may have been edited by hand or saved under a
  // different rule.
  if (!url || !regeln::adresse_erlaubt(*url)) return std::nullopt;
  return url;
}

Ergebnis<Erledigt> firma_speichern(std::string_view url) {
  const auto pfad = datei_pfad("firma.json");
  if (!pfad) return Fehler{pfad.fehler()};
  // Same permissions a plain create would give.
  if (const auto fehler = desktop::replace_file(pfad.wert(), firma_json(url), 0666))
    return Fehler{systemfehler(fehler->error)};
  return Erledigt{};
}

void wechsel_merken() {
  const auto pfad = datei_pfad("wechsel");
  if (!pfad) return;
  const int fd = ::open(pfad.wert().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Only the file's existence is ever tested, so a failed write does no harm once open has created
  // it.
  [[maybe_unused]] auto n = ::write(fd, "1", 1);
  ::close(fd);
}

bool wechsel_abholen() {
  const auto pfad = datei_pfad("wechsel");
  if (!pfad) return false;
  struct stat st;
  // Must come before the unlink, which destroys the evidence. Any stat error counts as no marker.
  const bool da = ::stat(pfad.wert().c_str(), &st) == 0;
  ::unlink(pfad.wert().c_str());
  return da;
}

}  // namespace tavo
