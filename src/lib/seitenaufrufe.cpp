#include "lib/seitenaufrufe.h"

#include "lib/fenster.h"
#include "lib/seitenaufruf_text.h"

namespace tavo {
namespace {

// The window is looked up on the main loop at the moment the script runs,
// never held.
void im_hauptfenster(shell::App& app, std::string skript) {
  app.post([&app, skript = std::move(skript)] {
    if (auto* fenster = app.window(HAUPTFENSTER)) fenster->evaluate(skript);
  });
}

}  // namespace

void seite_update_status(shell::App& app, std::string_view text) {
  im_hauptfenster(app, skript_update_status(text));
}

void seite_update_anzeigen(shell::App& app, std::string_view version, bool paketverwaltung) {
  im_hauptfenster(app, skript_update_anzeigen(version, paketverwaltung));
}

void seite_feed(shell::WebView& webview, std::string_view titel, std::string_view detail,
                std::string_view hinweis) {
  webview.evaluate(skript_feed(titel, detail, hinweis));
}

void seite_feed_haupt(shell::App& app, std::string_view titel, std::string_view detail,
                      std::string_view hinweis) {
  im_hauptfenster(app, skript_feed(titel, detail, hinweis));
}

}  // namespace tavo
