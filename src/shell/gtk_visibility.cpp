// Whether anybody sees the window, as GTK and the compositor let it be
// known, and the page made hidden while nobody does. judge_sight
// (visibility.h) decides; this file collects the signs and carries out the
// verdict.
//
// The engine throttles a page (visibilityState "hidden", no animation
// frames, slow timers) when its view is not mapped, so an unseen window
// takes its view off the screen and puts it back the moment it can be seen.
// Frames are the sign every compositor gives: while seen, a window that has
// drawn nothing for a while asks for one frame of a single pixel; while it
// is not drawn, nobody shows the window. That frame stays asked for while
// hidden, and the compositor's answer to it is the first thing it sends
// once it shows the window again.
#include <gdk/gdk.h>

#include "shell/gtk_private.h"
#include "shell/visibility.h"

namespace tavo::shell {
namespace {

// While seen: how long without a frame before one is asked for.
constexpr guint PROBE_AFTER_MS = 1000;

struct SightWatch {
  GtkWebView* view = nullptr;
  SightSigns signs;
  bool seen = true;
  bool mapped_once = false;
  // The view had the keyboard when it was taken off the screen.
  bool view_had_focus = false;
  std::int64_t last_frame = 0;
  GdkFrameClock* clock = nullptr;
  gulong paint_handler = 0;
  guint recheck_source = 0;
  guint probe_source = 0;
};

void judge(SightWatch& w);

void stop_source(guint& source) {
  if (source) g_source_remove(source);
  source = 0;
}

std::string sign_names(const SightSigns& s) {
  std::string names;
  if (s.minimised) names += " minimised";
  if (s.off_screen) names += " off-screen";
  if (s.covered) names += " covered";
  if (s.frame_asked) names += " frame-asked";
  return names.empty() ? " none" : names;
}

void carry_out(SightWatch& w, bool seen) {
  if (seen == w.seen) return;
  w.seen = seen;
  GtkWidget* view = GTK_WIDGET(w.view->m_view);
  test_event(w.view->m_app, std::string(seen ? "sight seen" : "sight hidden") + sign_names(w.signs));
  if (!seen) {
    GtkWidget* focus = gtk_window_get_focus(w.view->m_window);
    w.view_had_focus = focus && (focus == view || gtk_widget_is_ancestor(focus, view));
    // Unmaps the view, which tells the engine; its size stays allocated,
    // so nothing is laid out anew.
    gtk_widget_set_child_visible(view, FALSE);
    return;
  }
  gtk_widget_set_child_visible(view, TRUE);
  // Taking the view off the screen took the keyboard from it.
  if (w.view_had_focus) gtk_widget_grab_focus(view);
}

gboolean on_recheck(gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  w.recheck_source = 0;
  judge(w);
  return G_SOURCE_REMOVE;
}

void judge(SightWatch& w) {
  if (!w.view->m_window || !w.view->m_view) return;
  const std::int64_t now = g_get_monotonic_time();
  const Sight sight = judge_sight(w.signs, now);
  stop_source(w.recheck_source);
  if (sight.recheck) {
    const auto wait_ms = static_cast<guint>((*sight.recheck - now + 999) / 1000);
    w.recheck_source = g_timeout_add(wait_ms, on_recheck, &w);
  }
  carry_out(w, sight.seen);
}

// Marks a sign as holding (since now, unless it did already) or not.
void set_sign(SightWatch& w, std::optional<std::int64_t>& sign, bool holds) {
  if (holds == sign.has_value()) return;
  if (holds)
    sign = g_get_monotonic_time();
  else
    sign.reset();
  judge(w);
}

// The compositor drives a frame: whatever was asked for is being drawn.
// Before the paint, so that a view coming back is in this very frame
// rather than the window's empty background.
void on_frame(GdkFrameClock*, gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  w.last_frame = g_get_monotonic_time();
  if (!w.signs.frame_asked) return;
  w.signs.frame_asked.reset();
  judge(w);
}

void ask_for_frame(SightWatch& w) {
  if (w.signs.frame_asked || !w.view->m_window) return;
  w.signs.frame_asked = g_get_monotonic_time();
  gtk_widget_queue_draw_area(GTK_WIDGET(w.view->m_window), 0, 0, 1, 1);
  judge(w);
}

// While seen: a window that has drawn nothing for a while asks for a frame.
gboolean on_probe(gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  if (w.seen && w.mapped_once && g_get_monotonic_time() - w.last_frame >= PROBE_AFTER_MS * 1000)
    ask_for_frame(w);
  return G_SOURCE_CONTINUE;
}

void on_realize(GtkWidget* window, gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  if (w.clock) return;
  w.clock = gdk_window_get_frame_clock(gtk_widget_get_window(window));
  if (!w.clock) return;
  g_object_ref(w.clock);
  w.paint_handler = g_signal_connect(w.clock, "before-paint", G_CALLBACK(on_frame), &w);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  set_sign(w, w.signs.minimised, event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
  return FALSE;
}

// The window manager maps and unmaps the window, for instance when the user
// changes workspaces.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  w.mapped_once = true;
  w.last_frame = g_get_monotonic_time();
  set_sign(w, w.signs.off_screen, false);
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  set_sign(w, w.signs.off_screen, true);
  return FALSE;
}

// X11 without a compositing manager says when other windows cover this one.
gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto& w = *static_cast<SightWatch*>(data);
  set_sign(w, w.signs.covered, event->state == GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

void forget(gpointer data) {
  auto* w = static_cast<SightWatch*>(data);
  stop_source(w->recheck_source);
  stop_source(w->probe_source);
  if (w->clock) {
    g_signal_handler_disconnect(w->clock, w->paint_handler);
    g_object_unref(w->clock);
  }
  delete w;
}

}  // namespace

void watch_sight(GtkWebView& view) {
  auto* w = new SightWatch;
  w->view = &view;
  GtkWidget* window = GTK_WIDGET(view.m_window);
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), w);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), w);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap), w);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), w);
  w->probe_source = g_timeout_add(PROBE_AFTER_MS, on_probe, w);
  // Ends with the window, and with it every source and handler above.
  g_object_set_data_full(G_OBJECT(window), "tavo-sight", w, forget);
}

}  // namespace tavo::shell
