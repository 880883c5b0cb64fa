#include "desktop/restart.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

namespace tavo::desktop {
namespace {

std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Field 4 of /proc/<pid>/stat. The command name before it is in
// parentheses and may itself contain blanks and parentheses.
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

// Descriptors from 3 up that would survive exec today.
std::vector<int> inheritable_descriptors() {
  std::vector<int> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = 0;
    std::string_view name(entry->d_name);
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error != std::errc() || end != name.data() + name.size() || fd < 3 || fd == own) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(fd);
  }
  ::closedir(dir);
  return found;
}

void child_reaped(GPid, gint, gpointer) {}

}  // namespace

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  pid_t self = ::getpid();
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return children;
  while (dirent* entry = ::readdir(dir)) {
    auto pid = parse_pid(entry->d_name);
    if (!pid || *pid == self) continue;
    if (parent_of(*pid) == self) children.push_back(*pid);
  }
  ::closedir(dir);
  return children;
}

std::string restart(const std::filesystem::path& exe_path, const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(exe_path.string());
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  std::string children = std::string(INHERITED_CHILDREN_ENV) + "=";
  bool first = true;
  for (pid_t pid : child_processes()) {
    if (!first) children += ',';
    children += std::to_string(pid);
    first = false;
  }
  std::string prefix = std::string(INHERITED_CHILDREN_ENV) + "=";
  std::vector<char*> env_pointers;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with(prefix)) continue;
    env_pointers.push_back(*e);
  }
  env_pointers.push_back(children.data());
  env_pointers.push_back(nullptr);

  // Without this every descriptor opened without O_CLOEXEC (by us or a
  // library) leaks into the new image, again on every restart.
  std::vector<int> inheritable = inheritable_descriptors();
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd : inheritable) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // The mask survives exec; a restart from a worker thread with blocked
  // signals must not hand that mask to the new program's main thread.
  sigset_t none;
  sigset_t previous;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &previous);

  ::execve(exe_path.c_str(), arg_pointers.data(), env_pointers.data());

  int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (int fd : inheritable) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  return "cannot restart " + exe_path.string() + ": " + ::strerror(error);
}

std::vector<pid_t> reap_inherited_children() {
  std::vector<pid_t> watched;
  std::string name(INHERITED_CHILDREN_ENV);
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return watched;
  std::string_view list(value);
  pid_t self = ::getpid();
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    auto pid = parse_pid(item);
    // Only our own children: GLib warns about, and cannot wait for, others.
    if (!pid || parent_of(*pid) != self) continue;
    g_child_watch_add(*pid, child_reaped, nullptr);
    watched.push_back(*pid);
  }
  ::unsetenv(name.c_str());
  return watched;
}

}  // namespace tavo::desktop
