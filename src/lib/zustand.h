// The application state for the whole run: two fields, each behind its own
// lock. No lock is held across a network wait or a page call.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace tavo {

template <typename T>
class Gesperrt {
 public:
  explicit Gesperrt(T anfang) : m_wert(std::move(anfang)) {}

  // Runs `f` with the value while the lock is held; returns what `f` returns.
  template <typename F>
  auto mit(F&& f) {
    std::lock_guard sperre(m_sperre);
    return f(m_wert);
  }

  T kopie() {
    std::lock_guard sperre(m_sperre);
    return m_wert;
  }

 private:
  std::mutex m_sperre;
  T m_wert;
};

// Zoom factors by step, and the step of the normal size (factor 1.0), which
// is also the step at start.
inline constexpr std::array<double, 7> ZOOM_STUFEN{0.75, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75};
inline constexpr unsigned ZOOM_NORMAL = 2;

struct Zustand {
  // Index into ZOOM_STUFEN. Menu only.
  Gesperrt<unsigned> zoom_stufe{ZOOM_NORMAL};
  // Version of a found, not yet installed update; never emptied in a run.
  Gesperrt<std::optional<std::string>> ausstehende_version{std::nullopt};
};

}  // namespace tavo
