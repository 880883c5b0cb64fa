// Background work for the app: detached tasks and sleeping in them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tavo::desktop {

// Runs task on a thread of its own, detached. An exception escaping the task
// is written to stderr instead of ending the process. Returns the error text
// when no thread could be started (the task then does not run).
[[nodiscard]] std::optional<std::string> spawn(std::function<void()> task);

// Blocks the calling thread.
void sleep_for(std::chrono::steady_clock::duration duration);

// Gives the memory that freed allocations left in the allocator's pools back
// to the system. For a task that did heavy work (a TLS connection, say) on
// a thread of its own and is about to sleep for hours: the freed pages of
// that thread's pool would otherwise stay with the process all that time.
void release_free_memory();

}  // namespace tavo::desktop
