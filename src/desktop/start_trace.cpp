#include "desktop/start_trace.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tavo::desktop {
namespace {

struct Trace {
  std::string path;
  std::atomic<bool> on{false};
  std::mutex mutex;  // keeps lines of several threads whole
};

Trace& trace() {
  static Trace* t = [] {
    auto* made = new Trace;  // never destroyed: marks may come from late threads
    if (const char* path = std::getenv("TAVO_START_TRACE"); path && *path) {
      made->path = path;
      made->on = true;
    }
    return made;
  }();
  return *t;
}

}  // namespace

bool tracing() { return trace().on.load(std::memory_order_relaxed); }

void trace_mark(std::string_view what) {
  Trace& t = trace();
  if (!t.on.load(std::memory_order_relaxed)) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  std::string line = std::to_string(micros) + " ";
  for (char c : what) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(t.mutex);
  // Opened and closed per mark: a start has a few dozen of them.
  if (FILE* f = std::fopen(t.path.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

void trace_end() { trace().on = false; }

}  // namespace tavo::desktop
