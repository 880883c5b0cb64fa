// A writer that replaces one file is killed with SIGKILL at random moments,
// over and over: the file must always hold one whole version, the next
// write must succeed, and after it nothing but the file may be left in its
// folder (no temporary file of a killed writer, for good).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tavo::test {

struct KillWrites {
  std::filesystem::path folder;
  std::string file;
  // Writes version 0 or 1; false when the write failed.
  std::function<bool(int)> write;
  // The exact bytes of version 0 and 1; of different lengths, so that a mix
  // of both could not pass as one.
  std::string versions[2] = {};
  // More checks after a write of the given version (e.g. reading it back).
  std::function<void(int)> check_after = [](int) {};
};

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// TAVO_KILL_SEED repeats the kill moments of an earlier run.
inline void kill_during_writes(const KillWrites& k, int runs = 200) {
  using Clock = std::chrono::steady_clock;
  unsigned long long seed = std::random_device{}();
  if (const char* s = std::getenv("TAVO_KILL_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("kill test seed %llu (TAVO_KILL_SEED=%llu repeats the kill moments)\n", seed, seed);
  testing::Test::RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  const auto path = k.folder / k.file;
  ASSERT_TRUE(k.write(0));
  // How long one write takes here; the kills spread over about two.
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(k.write(i % 2));
  const auto one = (Clock::now() - start) / 10;
  const auto two = std::chrono::duration_cast<std::chrono::microseconds>(2 * one);
  std::uniform_int_distribution<long long> moment(0, two.count());

  int left_behind = 0;
  for (int run = 0; run < runs && !testing::Test::HasFailure(); ++run) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (unsigned i = 0;; ++i) {
        if (!k.write(static_cast<int>(i % 2))) ::_exit(1);
        if (i == 0) {
          // One whole write is done: from now on any moment is a fair one.
          [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    char c;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(started && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer failed by itself";
    const std::string bytes = file_bytes(path);
    EXPECT_TRUE(bytes == k.versions[0] || bytes == k.versions[1]) << bytes;
    if (folder_names(k.folder).size() > 1) ++left_behind;

    // The next write succeeds and takes away what the killed one left.
    const int next = (run + 1) % 2;
    ASSERT_TRUE(k.write(next));
    EXPECT_EQ(file_bytes(path), k.versions[next]);
    k.check_after(next);
    EXPECT_EQ(folder_names(k.folder), std::vector<std::string>{k.file});
  }
  std::printf("%d kills, %d of them left a temporary file\n", runs, left_behind);
}

}  // namespace tavo::test
