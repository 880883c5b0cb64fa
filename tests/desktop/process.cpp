#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace tavo::desktop::test {

using Clock = std::chrono::steady_clock;

Process::Process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  std::string cwd = options.cwd.string();

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(out[1], 1);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(120);
    if (options.uid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0) ::_exit(121);
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(122);
  }
  ::close(out[1]);
  m_out = out[0];
}

Process::Process(Process&& other) noexcept
    : m_pid(other.m_pid),
      m_out(other.m_out),
      m_buffer(std::move(other.m_buffer)),
      m_eof(other.m_eof),
      m_reaped(other.m_reaped) {
  other.m_pid = -1;
  other.m_out = -1;
  other.m_reaped = true;
}

Process::~Process() {
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  if (m_out >= 0) ::close(m_out);
}

bool Process::fill(Clock::time_point deadline) {
  if (m_eof) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{m_out, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char chunk[4096];
    ssize_t got = ::read(m_out, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      m_eof = true;
      return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto newline = m_buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::string Process::read_all(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (fill(deadline)) {
  }
  return std::exchange(m_buffer, {});
}

int Process::wait(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_reaped = true;
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  m_reaped = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void Process::signal(int number) const { ::kill(m_pid, number); }

std::string probe() { return DESKTOP_PROBE; }

std::filesystem::path make_temp_dir(const std::string& hint) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("desktop-" + hint + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace tavo::desktop::test
