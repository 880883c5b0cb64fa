#include "desktop/restart.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "process.h"
#include "scoped.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(Restart, RepeatedRestartsKeepPidLeakNoDescriptorsAndLeaveNoZombies) {
  constexpr int ROUNDS = 4;
  Process p({probe(), "restart", "0", std::to_string(ROUNDS)});
  std::vector<json> rounds;
  while (auto line = p.read_line()) {
    json j = json::parse(*line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << *line;
    ASSERT_FALSE(j.contains("restart_error")) << j.dump();
    rounds.push_back(j);
    if (j.contains("children_left")) break;
  }
  EXPECT_EQ(p.wait(), 0);
  ASSERT_EQ(rounds.size(), std::size_t(ROUNDS + 1));

  std::string comm = fs::path(probe()).filename().string().substr(0, 15);
  for (int k = 0; k <= ROUNDS; ++k) {
    const json& r = rounds[k];
    SCOPED_TRACE("round " + std::to_string(k));
    EXPECT_EQ(r["round"], k);
    EXPECT_EQ(r["pid"], p.pid());
    EXPECT_EQ(r["comm"], comm);
    EXPECT_FALSE(r["env_after"]);
    if (k == 0) continue;
    EXPECT_EQ(r["fds"], json({0, 1, 2}));
    EXPECT_TRUE(r["env_before"]);
    // The child still running at exec was handed on to this image.
    std::vector<int> inherited = r["inherited"];
    int lingering = rounds[k - 1]["spawned"][1];
    EXPECT_NE(std::find(inherited.begin(), inherited.end(), lingering), inherited.end());
  }
  EXPECT_EQ(rounds.back()["children_left"], json::array());
}

TEST(Restart, FailedExecReturnsAndLeavesTheProcessAsItWas) {
  int plain = ::open("/dev/null", O_RDONLY);
  int cloexec = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_GE(cloexec, 0);
  sigset_t blocked, before, after;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);

  std::string error = restart("/nonexistent/program", {"program", "--flag"});

  ::pthread_sigmask(SIG_SETMASK, &before, &after);
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
  EXPECT_EQ(::fcntl(plain, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(cloexec, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1) << "signal mask not restored";
  EXPECT_EQ(::getenv(std::string(INHERITED_CHILDREN_ENV).c_str()), nullptr);
  ::close(plain);
  ::close(cloexec);
}

TEST(Restart, ChildProcessesListsLivingAndZombieChildren) {
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  pid_t living = ::fork();
  if (living == 0) {
    char c;
    ::close(hold[1]);
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  // Until it is a zombie, /proc still shows it running; either way a child.
  std::vector<pid_t> children = child_processes();
  EXPECT_NE(std::find(children.begin(), children.end(), living), children.end());
  EXPECT_NE(std::find(children.begin(), children.end(), zombie), children.end());
  EXPECT_EQ(std::find(children.begin(), children.end(), ::getpid()), children.end());
  ::close(hold[0]);
  ::close(hold[1]);
  int status;
  ::waitpid(living, &status, 0);
  ::waitpid(zombie, &status, 0);
}

TEST(Restart, ReapWatchesOnlyOwnChildrenAndClearsTheVariable) {
  pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  std::string list = std::to_string(zombie) + ",1,junk,,-5," + std::to_string(::getpid());
  const tavo::test::ScopedEnv variable(std::string(INHERITED_CHILDREN_ENV), list);

  std::vector<pid_t> watched = reap_inherited_children();

  EXPECT_EQ(watched, std::vector<pid_t>{zombie});
  EXPECT_EQ(::getenv(std::string(INHERITED_CHILDREN_ENV).c_str()), nullptr);
  // Reaped by GLib once the default main context runs; we only look at
  // /proc, which keeps a zombie's entry until someone waits for it.
  fs::path entry = "/proc/" + std::to_string(zombie);
  auto deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (fs::exists(entry) && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  EXPECT_FALSE(fs::exists(entry)) << "child not reaped";
}

}  // namespace
}  // namespace tavo::desktop::test
