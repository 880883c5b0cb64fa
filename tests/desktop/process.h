// Child processes for the tests: start a program with a chosen environment,
// working folder and user, read its standard output, wait for it. Every wait
// has a generous limit so a broken build fails instead of hanging.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavo::desktop::test {

using namespace std::chrono_literals;

inline constexpr auto HANG_GUARD = 30s;

struct SpawnOptions {
  // Changes to this process's environment; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;
  std::optional<uid_t> uid;
};

class Process {
 public:
  Process(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  Process(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return m_pid; }
  // The next line of standard output without its newline; nothing at the
  // end of output or after the limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = HANG_GUARD);
  // Everything up to the end of standard output.
  std::string read_all(std::chrono::milliseconds limit = HANG_GUARD);
  // The exit status, or 128 + signal number; -1 if it did not end in time
  // (it is then killed).
  int wait(std::chrono::milliseconds limit = HANG_GUARD);
  void signal(int number) const;

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  bool m_eof = false;
  bool m_reaped = false;
};

// The probe program next to the tests.
std::string probe();

// A fresh private folder under the temporary folder, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& hint);

}  // namespace tavo::desktop::test
