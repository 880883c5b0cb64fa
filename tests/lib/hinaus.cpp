#include "hinaus.h"

#include <stdexcept>

#include "lib/befehle.h"
#include "shell/bridge.h"

namespace tavo::test {
namespace {

using shell::Json;

// An app that only records what it hands to the desktop.
class Aufzeichner final : public shell::App {
 public:
  std::optional<std::string> geoeffnet;

  shell::WebView* window(std::string_view) override { return nullptr; }
  bool create_window(const shell::WindowOptions&, std::string*) override { return false; }
  bool set_menu(const std::vector<shell::Submenu>&, std::string*) override { return false; }
  void on_menu(std::function<void(App&, const std::string&)>) override {}
  std::string restart() override { return "kein Neustart"; }
  void quit() override {}
  void post(std::function<void()> fn) override { fn(); }
  std::optional<std::string> spawn(std::function<void()> fn) override {
    fn();
    return std::nullopt;
  }
  std::optional<std::string> open_uri(const std::string& uri) override {
    if (geoeffnet) throw std::logic_error("handed out twice");
    geoeffnet = uri;
    return std::nullopt;
  }

 protected:
  void* state_ptr() override { return nullptr; }
};

// The answer a command gave, kept.
struct Antwort final : shell::Reply {
  std::optional<bool> erfuellt;
  void resolve(Json) override { erfuellt = true; }
  void reject(std::string) override { erfuellt = false; }
};

// Calls `operation` with {"url": adresse} from the dashboard, through the
// bridge's judgement and then, for a command, the command itself.
std::optional<std::string> rufen(std::string_view operation, const std::string& adresse) {
  const auto befehle = tavo::befehle();
  const std::string nachricht =
      Json{{"cmd", operation}, {"args", {{"url", adresse}}}, {"href", DASHBOARD}}.dump();
  auto urteil = shell::judge_bridge_call(freigabe(), befehle, "main", &nachricht);
  Aufzeichner app;
  switch (urteil.kind) {
    case shell::BridgeVerdict::Kind::refused:
      return std::nullopt;
    case shell::BridgeVerdict::Kind::opener:
      // What the shell does with this verdict: hand the address out.
      app.open_uri(urteil.text);
      return app.geoeffnet;
    case shell::BridgeVerdict::Kind::run: {
      auto antwort = std::make_shared<Antwort>();
      urteil.command->run(app, urteil.args, antwort);
      if (antwort->erfuellt.value_or(false) != app.geoeffnet.has_value())
        throw std::logic_error("answer and hand-out disagree");
      return app.geoeffnet;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ueber_befehl(const std::string& adresse) { return rufen("link_oeffnen", adresse); }
std::optional<std::string> ueber_oeffner(const std::string& adresse) { return rufen("opener:open", adresse); }

}  // namespace tavo::test
