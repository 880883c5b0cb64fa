// The window's everyday features hooked onto a new window, and the test
// builds' events file.
#include <cstdio>

#include "shell/gtk_private.h"

namespace tavo::shell {

void add_window_features(GtkWebView& view) {
  connect_history(view);
  attach_find_bar(view);
  attach_loading(view);  // over the page, in the find bar's overlay
  attach_download_bar(view);
  connect_printing(view);
  connect_notifications(view);
  // Before spelling: test builds read the menu there as it is shown.
  connect_context_menu(view);
  connect_spelling(view);
  watch_sight(view);
  connect_login(view);
}

void test_event(const GtkApp& app, const std::string& line) {
  const std::string& path = app.config().test_events;
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace tavo::shell
