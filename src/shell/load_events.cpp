/*
 * Passes the engine's load events on to the gate, which keeps all the state.
 */
#include "shell/load_events.h"

#include "shell/navigation_gate.h"

namespace tavo::shell {

void feed_load_event(NavigationGate& gate, LoadEvent event, const std::string& view_uri) {
  switch (event) {
    case LoadEvent::started:
      gate.load_started(view_uri);
      return;
    // Both can bring the address that settles a start the gate left undecided.
    case LoadEvent::redirected:
    case LoadEvent::committed:
      gate.load_moved(view_uri);
      return;
    case LoadEvent::finished:
      gate.load_finished(view_uri);
      return;
  }
}

}  // namespace tavo::shell
