// A small program on the desktop services, driven by the tests:
//   paths <app_id>                      print config, state, data, cache and
//                                       download folder
//   claim <app_id> <timeout_ms> [arg…]  claim the instance; as the primary,
//                                       print one JSON line per later copy
//                                       and stay until SIGTERM
//   hand-over <socket> [arg…]           the later copy's half only
//   launch-token                        print the launch's activation token
//                                       and whether XDG_ACTIVATION_TOKEN is
//                                       still in the environment (JSON)
//   open <uri>                          open with the default handler
//   record <file> [arg…]                write the arguments as JSON (a
//                                       stand-in default handler)
//   restart <round> <rounds>            restart itself rounds times with
//                                       children alive, one JSON line each
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/paths.h"
#include "desktop/proxy.h"
#include "desktop/restart.h"
#include "desktop/single_instance.h"
#include "desktop/start_trace.h"
#include "desktop/url_opener.h"

namespace {

namespace fs = std::filesystem;
namespace desktop = tavo::desktop;
using json = nlohmann::json;

std::string or_dash(const std::optional<fs::path>& p) { return p ? p->string() : "-"; }

int paths(const std::string& app_id) {
  std::cout << or_dash(desktop::config_dir(app_id)) << '\n'
            << or_dash(desktop::state_dir(app_id)) << '\n'
            << or_dash(desktop::data_dir(app_id)) << '\n'
            << or_dash(desktop::cache_dir(app_id)) << '\n'
            << or_dash(desktop::download_dir()) << std::endl;
  return 0;
}

int claim(const std::string& app_id, int timeout_ms, std::vector<std::string> args) {
  // Blocked before the listener thread exists, so only sigwait sees it.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  std::mutex out;
  auto on_second = [&out](desktop::SecondLaunch launch) {
    std::lock_guard lock(out);
    std::cout << json{{"args", launch.args}, {"cwd", launch.cwd}, {"token", launch.activation_token}}.dump()
              << std::endl;
  };
  desktop::ClaimOptions options;
  options.answer_timeout = std::chrono::milliseconds(timeout_ms);
  // Held until "primary" is out, so no record can come before it.
  std::unique_lock first_line(out);
  auto result = desktop::claim(app_id, args, fs::current_path().string(), on_second, options);
  switch (result.outcome) {
    case desktop::ClaimOutcome::handed_over:
      std::cout << "handed_over" << std::endl;
      return 0;
    case desktop::ClaimOutcome::no_answer:
      std::cout << "no_answer" << std::endl;
      return 3;
    case desktop::ClaimOutcome::failed:
      std::cout << "failed " << result.error << std::endl;
      return 2;
    case desktop::ClaimOutcome::primary:
      break;
  }
  std::cout << "primary" << std::endl;
  first_line.unlock();
  int sig = 0;
  sigwait(&term, &sig);
  result.guard.reset();
  return 0;
}

int hand_over(const std::string& socket, std::vector<std::string> args) {
  auto answer = desktop::detail::hand_over(socket, {args, "/", ""}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  const char* names[] = {"acknowledged", "refused", "unreachable", "timed_out", "too_large"};
  std::cout << names[static_cast<int>(answer)] << std::endl;
  return 0;
}

int open(const std::string& uri) {
  if (auto error = desktop::open_uri(uri)) {
    std::cout << "error " << *error << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  return 0;
}

int record(const fs::path& file, std::vector<std::string> args) {
  fs::path temp = file;
  temp += ".part";
  std::ofstream(temp) << json(args).dump();
  fs::rename(temp, file);
  return 0;
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    int fd = -1;
    std::string_view name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && fd != own) {
      fds.push_back(fd);
    }
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

int restart(int round, int rounds, char** argv) {
  // What came through exec, looked at before anything opens more.
  std::vector<int> fds;
  if (round == 0) {
    close_range(3, ~0U, 0);
  } else {
    fds = open_descriptors();
  }
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  bool env_before = getenv(std::string(desktop::INHERITED_CHILDREN_ENV).c_str()) != nullptr;
  std::vector<pid_t> inherited = desktop::reap_inherited_children();
  bool env_after = getenv(std::string(desktop::INHERITED_CHILDREN_ENV).c_str()) != nullptr;

  json line = {{"round", round}, {"pid", getpid()},       {"comm", comm},
               {"fds", fds},     {"inherited", inherited}, {"env_before", env_before},
               {"env_after", env_after}};

  if (round == rounds) {
    // Let the child watches run until every inherited child is reaped.
    auto deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!desktop::child_processes().empty() && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    line["children_left"] = desktop::child_processes();
    std::cout << line.dump() << std::endl;
    return 0;
  }

  // One child already gone (a zombie at exec time) and one that ends only
  // when the write end of its pipe closes, that is, at exec: like a helper
  // process that quits when its parent goes away.
  pid_t quick = fork();
  if (quick == 0) _exit(0);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  pid_t lingering = fork();
  if (lingering == 0) {
    close(pipe_fds[1]);
    char c;
    while (read(pipe_fds[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(pipe_fds[0]);
  // Opened without O_CLOEXEC on purpose: restart must not let them through.
  if (::open("/dev/null", O_RDONLY) < 0) return 1;
  line["spawned"] = {quick, lingering};
  std::cout << line.dump() << std::endl;

  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::vector<std::string> next = {argv[0], "restart", std::to_string(round + 1), std::to_string(rounds)};
  std::string error = desktop::restart(self, next);
  std::cout << json{{"restart_error", error}}.dump() << std::endl;
  return 1;
}

// Marks each argument ("-" ends the trace first) and prints nothing.
int trace(const std::vector<std::string>& marks) {
  for (const auto& mark : marks) {
    if (mark == "-")
      desktop::trace_end();
    else
      desktop::trace_mark(mark);
  }
  return 0;
}

}  // namespace

// The desktop's proxies for url, one per line, or "error <text>".
int proxies(const std::string& url) {
  std::string error;
  auto answers = desktop::system_proxies(url, &error);
  if (!answers) {
    std::cout << "error " << error << std::endl;
    return 2;
  }
  for (const auto& a : *answers) std::cout << a << "\n";
  std::cout << std::flush;
  return 0;
}

int main(int argc, char** argv) {
  desktop::prepare_user_dirs();
  std::vector<std::string> args(argv, argv + argc);
  if (argc < 2) return 64;
  const std::string& command = args[1];
  std::vector<std::string> rest(args.begin() + std::min(argc, 3), args.end());
  if (command == "paths" && argc == 3) return paths(args[2]);
  if (command == "launch-token") {
    std::cout << json{{"token", desktop::launch_activation_token()},
                      {"left", ::getenv("XDG_ACTIVATION_TOKEN") != nullptr}}
                     .dump()
              << std::endl;
    return 0;
  }
  if (command == "claim" && argc >= 4) {
    return claim(args[2], std::stoi(args[3]), std::vector<std::string>(args.begin() + 4, args.end()));
  }
  if (command == "hand-over" && argc >= 3) return hand_over(args[2], rest);
  if (command == "open" && argc == 3) return open(args[2]);
  if (command == "proxies" && argc == 3) return proxies(args[2]);
  if (command == "record" && argc >= 3) return record(args[2], rest);
  if (command == "trace") return trace(std::vector<std::string>(args.begin() + 2, args.end()));
  if (command == "restart" && argc == 4) return restart(std::stoi(args[2]), std::stoi(args[3]), argv);
  return 64;
}
