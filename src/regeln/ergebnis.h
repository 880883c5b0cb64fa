// A value or the German error text meant for the user. Expected failures
// travel as values; nothing here throws.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tavo {

struct Fehler {
  std::string text;
};

template <typename T>
class Ergebnis {
 public:
  Ergebnis(T wert) : m_inhalt(std::in_place_index<0>, std::move(wert)) {}
  Ergebnis(Fehler fehler) : m_inhalt(std::in_place_index<1>, std::move(fehler.text)) {}

  bool ok() const { return m_inhalt.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& wert() const { return std::get<0>(m_inhalt); }
  T& wert() { return std::get<0>(m_inhalt); }
  const std::string& fehler() const { return std::get<1>(m_inhalt); }

 private:
  std::variant<T, std::string> m_inhalt;
};

// For operations that only succeed or fail.
struct Erledigt {};

}  // namespace tavo
