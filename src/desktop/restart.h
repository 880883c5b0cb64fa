// Restarting the running program in place (same pid) by exec, and reaping in
// the new image the child processes the old one left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::desktop {

// Carries the pids of the old image's children across exec.
inline constexpr std::string_view INHERITED_CHILDREN_ENV = "TAVO_INHERITED_CHILDREN";

// Replaces the process image with exe_path, run with argv (argv[0]
// included). Pass the installed program's real path, not /proc/self/exe:
// after a self-update that path holds the new version, and the process name
// stays the program's. Every descriptor from 3 up is marked close-on-exec,
// the signal mask is cleared, and the pids of the current children are put
// into INHERITED_CHILDREN_ENV for reap_inherited_children().
// Returns only if exec fails, with the error text; the process then carries
// on as before (descriptor flags and signal mask restored).
[[nodiscard]] std::string restart(const std::filesystem::path& exe_path, const std::vector<std::string>& argv);

// To be called early in the new image, on the main thread before other
// threads start (it edits the environment): watches each inherited pid that
// is still our child with g_child_watch_add on the default main context, so
// they are reaped once the main loop runs, then removes the variable.
// Returns the pids it watches.
std::vector<pid_t> reap_inherited_children();

// The pids of this process's child processes, living or zombie.
std::vector<pid_t> child_processes();

}  // namespace tavo::desktop
