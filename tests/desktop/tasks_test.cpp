#include "desktop/tasks.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>

#include "process.h"

namespace tavo::desktop::test {
namespace {

TEST(Tasks, SpawnRunsTheTaskOnAnotherThread) {
  std::promise<std::thread::id> ran;
  auto future = ran.get_future();
  EXPECT_EQ(spawn([&ran] { ran.set_value(std::this_thread::get_id()); }), std::nullopt);
  ASSERT_EQ(future.wait_for(HANG_GUARD), std::future_status::ready);
  EXPECT_TRUE(future.get() != std::this_thread::get_id());
}

TEST(Tasks, ThrowingTaskDoesNotEndTheProcess) {
  // Unwinding runs the destructor only when something catches the
  // exception; uncaught, GCC calls std::terminate without unwinding.
  struct SignalOnUnwind {
    std::promise<void>* promise;
    ~SignalOnUnwind() { promise->set_value(); }
  };
  std::promise<void> unwound;
  auto future = unwound.get_future();
  EXPECT_EQ(spawn([&unwound] {
              SignalOnUnwind guard{&unwound};
              throw std::runtime_error("kaputt");
            }),
            std::nullopt);
  EXPECT_EQ(future.wait_for(HANG_GUARD), std::future_status::ready);
}

TEST(Tasks, EmptyTaskIsRefused) { EXPECT_NE(spawn(nullptr), std::nullopt); }

// No room for another thread's stack: spawn says so, the task never runs
// (not here either, where it could block its caller for good) and what it
// held is released at once. In a child process, whose address space is
// capped just above what it uses.
TEST(Tasks, ATaskThatCannotStartFailsVisiblyAndRunsNowhere) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not live under a capped address space";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2 << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    // Threads that do start (on a stack the C library kept from an earlier
    // thread, say) wait here until the child ends.
    std::promise<void> never;
    const std::shared_future<void> wait = never.get_future().share();
    for (int i = 0; i < 64; ++i) {
      auto held = std::make_shared<int>(i);
      auto ran = std::make_shared<std::atomic<bool>>(false);
      const auto error = spawn([held, ran, wait] {
        ran->store(true);
        wait.wait();
      });
      if (!error) continue;
      if (error->find("cannot start a background task") == std::string::npos) ::_exit(12);
      if (ran->load()) ::_exit(13);
      if (held.use_count() != 1) ::_exit(14);
      ::_exit(0);
    }
    ::_exit(11);  // every thread started
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no limit, 11 all started, 12 no reason, 13 ran, 14 kept";
}

}  // namespace
}  // namespace tavo::desktop::test
