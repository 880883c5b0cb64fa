#include <cstdio>
#include <cstring>

#include "desktop/paths.h"
#include "desktop/start_trace.h"
#include "lib/anwendung.h"
#include "tavo/konfiguration.h"

int main(int argc, char** argv) {
  tavo::desktop::trace_mark("main");
  using namespace tavo::konfiguration;
  // Answered before anything else: no window, no instance claim.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%.*s %.*s\n", int(PAKET_NAME.size()), PAKET_NAME.data(), int(VERSION.size()), VERSION.data());
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "Aufruf: %.*s [--version] [--help]\n\n"
          "%.*s zeigt das Dashboard deiner Firma unter https://<firma>.%.*s in einem eigenen Fenster.\n"
          "Ein zweiter Aufruf holt das laufende Fenster nach vorn.\n",
          int(PAKET_NAME.size()), PAKET_NAME.data(), int(BESCHREIBUNG.size()), BESCHREIBUNG.data(),
          int(SERVICE_DOMAIN.size()), SERVICE_DOMAIN.data());
      return 0;
    }
  }
  // Still one thread, and nothing has asked GLib for a folder yet.
  tavo::desktop::prepare_user_dirs();
  return tavo::starten(argc, argv);
}
