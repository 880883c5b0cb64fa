// For the page tests: the outside-link rule's prefixes as the page scripts
// get them, and what the command and the opener do with each address given.
// Prints one JSON object: {"praefixe": [...], "urteile": {address: {"befehl":
// handed-out text or null, "oeffner": the same}}}.
#include <iostream>

#include <nlohmann/json.hpp>

#include "hinaus.h"
#include "regeln/navigation.h"

int main(int argc, char** argv) {
  nlohmann::json aus{{"praefixe", nlohmann::json::array()}, {"urteile", nlohmann::json::object()}};
  for (auto p : tavo::regeln::aussen_praefixe()) aus["praefixe"].push_back(std::string(p));
  auto wert = [](const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(nullptr); };
  for (int i = 1; i < argc; ++i)
    aus["urteile"][argv[i]] = {{"befehl", wert(tavo::test::ueber_befehl(argv[i]))},
                               {"oeffner", wert(tavo::test::ueber_oeffner(argv[i]))}};
  std::cout << aus.dump() << '\n';
  return 0;
}
