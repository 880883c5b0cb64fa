/*
 * Runs tasks on detached threads that report their own failures, with small wrappers for sleeping
 * and for trimming the heap.
 */
#include "desktop/tasks.h"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace tavo::desktop {

std::optional<std::string> spawn(std::function<void()> task) {
  // An empty function would otherwise throw inside the new thread, where the caller could not
  // learn of it.
  if (!task) return "no task given";
  try {
    std::thread([task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "background task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "background task failed\n");
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Only a failed thread start lands here.
    return std::string("cannot start a background task: ") + e.what();
  }
  return std::nullopt;
}

void sleep_for(std::chrono::steady_clock::duration duration) { std::this_thread::sleep_for(duration); }

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tavo::desktop
