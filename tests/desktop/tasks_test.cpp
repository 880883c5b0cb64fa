#include "desktop/tasks.h"

#include <gtest/gtest.h>

#include <future>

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

}  // namespace
}  // namespace tavo::desktop::test
