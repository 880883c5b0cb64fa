// Installations killed with SIGKILL at random moments of the download, the
// verification, the unpacking and the swap. After every kill the
// application folder must be exactly the old or the new tree, its program
// must run, and a later installation must succeed and leave nothing but the
// lock file beside the folder.
//
// The installer is update_driver, a separate process that reports its steps
// on standard output. Kill moments come from a seeded generator and from
// phase durations measured in uninterrupted runs; where a kill really landed
// is read afterwards from what it left. TAVO_KILL_SEED=<n> repeats a seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "test_server.h"
#include "updater/package.h"

extern char** environ;

namespace updater {
namespace {

using namespace updater::test;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

enum class Phase { download, verify, unpack, swap, completed };
constexpr std::array<Phase, 4> KILL_PHASES = {Phase::download, Phase::verify, Phase::unpack, Phase::swap};

const char* phase_name(Phase p) {
  switch (p) {
    case Phase::download: return "download";
    case Phase::verify: return "verify";
    case Phase::unpack: return "unpack";
    case Phase::swap: return "swap";
    case Phase::completed: return "completed";
  }
  return "?";
}

// A tmpfs over `dir` for the length of the test: the private mount
// namespace of with_test_ca.sh allows it, and it keeps syncfs() from
// flushing the whole disk in every run. Elsewhere the test uses `dir` as it is.
class ScratchMount {
 public:
  explicit ScratchMount(const fs::path& dir) : m_dir(dir) {
    m_mounted = ::mount("tavo-kill-test", dir.c_str(), "tmpfs", 0, "size=512m,mode=0755") == 0;
  }
  ~ScratchMount() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

 private:
  fs::path m_dir;
  bool m_mounted = false;
};

// An application tree of a few MB: many small files, a big one, a
// read-only folder and a link, with names, contents and modes that differ
// between the two labels.
std::vector<ArchiveEntry> tree(char label, std::mt19937_64& rng) {
  using T = ArchiveEntry::Type;
  const bool a = label == 'A';
  auto random_text = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::vector<ArchiveEntry> e = {
      {"./", T::directory, "", 0755},
      {"./.tavo-app", T::file, "application folder\n", 0644},
      {"./tavo-desktop", T::file, std::string("#!/bin/sh\necho ") + label + "\n", 0755},
      {"./lib/", T::directory, "", 0755},
      {"./share/", T::directory, "", a ? 0755 : 0750},
  };
  char name[64];
  // Many files: removing the old tree after the swap takes long enough to
  // be hit.
  for (int i = 0; i < 900; ++i) {
    std::snprintf(name, sizeof name, "./lib/%c-%03d.so", label, i);
    e.push_back({name, T::file, random_text(1024), a ? 0644 : 0755});
  }
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof name, "./share/doc-%03d.txt", i);
    e.push_back({name, T::file, std::string(1, label) + " " + std::to_string(i) + random_text(64), a ? 0644 : 0600});
  }
  e.push_back({"./data/", T::directory, "", 0755});
  e.push_back({"./data/payload.bin", T::file, random_text(a ? 1000000 : 800000), 0644});
  e.push_back({"./ro/", T::directory, "", a ? 0555 : 0755});
  e.push_back({"./ro/settings", T::file, std::string(1, label), 0444});
  e.push_back({"./current", T::symlink, a ? "share" : "lib"});
  return e;
}

// One run of update_driver, its output read as it comes.
class Driver {
 public:
  Driver(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_fd = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Driver() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) ::close(m_fd);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Reads what is there, waiting at most `wait`; false at the end of output.
  bool pump(std::chrono::milliseconds wait) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(m_fd);
      m_fd = -1;
      return false;
    }
    const auto now = Clock::now();
    m_partial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = m_partial.find('\n')) != std::string::npos;) {
      m_lines.emplace_back(m_partial.substr(0, nl), now);
      m_partial.erase(0, nl + 1);
    }
    return true;
  }

  // When the line `word` arrived; waits for it up to a generous timeout.
  std::optional<Clock::time_point> wait_for(std::string_view word) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (true) {
      if (auto t = said(word)) return t;
      if (Clock::now() > deadline || !pump(std::chrono::milliseconds(100))) return said(word);
    }
  }

  std::optional<Clock::time_point> said(std::string_view word) const {
    for (const auto& [line, at] : m_lines)
      if (line == word) return at;
    return std::nullopt;
  }

  // Waits until the driver stopped itself (--stop-when-downloaded).
  bool wait_stopped() {
    int status = 0;
    return ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
  }

  void kill() { ::kill(m_pid, SIGKILL); }

  // Reads the rest of the output and reaps the process; its wait status.
  int finish() {
    while (pump(std::chrono::milliseconds(1000))) {
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
  }

  std::string output() const {
    std::string text;
    for (const auto& l : m_lines) text += l.first + "\n";
    return text + m_partial;
  }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_partial;
  std::vector<std::pair<std::string, Clock::time_point>> m_lines;
};

class InstallKill : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CA();
    mount.emplace(root.path());
    server = std::make_unique<Server>(served.path(), "server");
    std::mt19937_64 content(seed);
    for (char label : {'A', 'B'}) {
      const std::string lower(1, static_cast<char>(label - 'A' + 'a'));
      const fs::path package = served / (lower + ".tar.gz");
      write_tar_gz(package, tree(label, content));
      const std::string signature = sign(test_key(), package, false, published_comment("2.0.0"));
      write_file(served / (lower + ".json"),
                 json{{"version", "2.0.0"},
                      {"platforms", {{"linux-x86_64-tar", {{"url", server->url("/" + lower + ".tar.gz")},
                                                           {"signature", signature}}}}}}
                     .dump());
      // The reference tree, unpacked the way the updater unpacks.
      const fs::path reference = references / std::string(1, label);
      fs::create_directories(reference);
      ASSERT_TRUE(unpack_package(package, reference).ok());
      trees[label] = snapshot_with_modes(reference);
    }
    // Paced, so the download lasts long enough to be hit.
    server->routes({{"/a.json", {{"file", "a.json"}}},
                    {"/b.json", {{"file", "b.json"}}},
                    {"/a.tar.gz", {{"file", "a.tar.gz"}, {"rate", 25000000}}},
                    {"/b.tar.gz", {{"file", "b.tar.gz"}, {"rate", 25000000}}}});
    app = root / "tavo";
    fs::create_directory(app);
    fs::permissions(app, fs::perms(0755));
    ASSERT_TRUE(unpack_package(served / "a.tar.gz", app).ok());
    ASSERT_EQ(current = installed(), 'A');
  }

  static unsigned long long pick_seed() {
    if (const char* s = std::getenv("TAVO_KILL_SEED")) return std::strtoull(s, nullptr, 10);
    return std::random_device{}();
  }

  // 'A' or 'B' when the folder is exactly that tree, '?' otherwise.
  char installed() const {
    const auto now = snapshot_with_modes(app);
    for (const auto& [label, entries] : trees)
      if (now == entries) return label;
    return '?';
  }

  // An installation of the tree that is not `installed_now`.
  std::vector<std::string> driver_args(char installed_now, bool stop) const {
    const char next = installed_now == 'A' ? 'b' : 'a';
    std::vector<std::string> argv{UPDATE_DRIVER, server->url(std::string("/") + next + ".json"),
                                  test_key().public_base64, app.string()};
    if (stop) argv.push_back("--stop-when-downloaded");
    return argv;
  }

  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path()))
      if (e.path() != app) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  bool staging_left() const {
    const std::string prefix = StagingNames(app).temp_prefix + "new-";
    for (const auto& name : beside())
      if (name.starts_with(prefix)) return true;
    return false;
  }

  // The folder's program, run from the folder.
  std::string program_says() const {
    auto r = run({(app / "tavo-desktop").string()});
    return r.exit_code == 0 ? r.output : "exit " + std::to_string(r.exit_code) + ": " + r.output;
  }

  // An installation nobody interrupts: it succeeds, swaps the tree and
  // leaves only the lock file. With `watch`, the moment the folder's inode
  // changed is recorded too (polled while the driver runs).
  struct Timeline {
    Clock::time_point download, downloaded, swapped, installed;
  };
  std::optional<Timeline> clean_install(bool watch = false) {
    const char before = current;
    Driver d(driver_args(before, false));
    Timeline t{};
    struct stat st {};
    ::stat(app.c_str(), &st);
    const ino_t old_inode = st.st_ino;
    bool swapped = false;
    while (d.pump(watch && !swapped ? std::chrono::milliseconds(0) : std::chrono::milliseconds(100))) {
      if (!watch || swapped) continue;
      if (::stat(app.c_str(), &st) == 0 && st.st_ino != old_inode) {
        t.swapped = Clock::now();
        swapped = true;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    const int status = d.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << d.output();
    const char after = current = installed();
    EXPECT_NE(after, '?');
    EXPECT_NE(after, before) << "the other tree is installed";
    EXPECT_EQ(program_says(), std::string(1, after) + "\n");
    EXPECT_EQ(beside(), std::vector<std::string>{StagingNames(app).lock_file.filename().string()});
    if (testing::Test::HasFailure() || !d.said("installed") || !d.said("download") || !d.said("downloaded"))
      return std::nullopt;
    t.download = *d.said("download");
    t.downloaded = *d.said("downloaded");
    t.installed = *d.said("installed");
    if (watch && !swapped) return std::nullopt;
    return t;
  }

  const unsigned long long seed = pick_seed();
  TempDir served;
  TempDir references;
  TempDir root;
  std::optional<ScratchMount> mount;  // over `root`; unmounted before `root` goes
  std::unique_ptr<Server> server;
  std::map<char, std::vector<std::string>> trees;
  fs::path app;
  char current = '?';  // the tree installed after the last run
};

TEST_F(InstallKill, AKilledInstallationLeavesTheOldOrTheNewFolder) {
  std::printf("kill test seed %llu (TAVO_KILL_SEED=%llu repeats the kill moments)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);

  // Phase lengths from uninterrupted runs: every clean installation is
  // timed, and the medians of the last three place the kills.
  std::vector<Timeline> timed;
  auto clean = [&] {
    auto t = clean_install(true);
    if (t) timed.push_back(*t);
    return t.has_value();
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clean()) << "calibration run " << i;
  auto median = [&](auto length) {
    std::vector<Millis> v;
    for (auto it = timed.end() - 3; it != timed.end(); ++it) v.push_back(length(*it));
    std::sort(v.begin(), v.end());
    return v[1];
  };
  auto download = [&] { return median([](const Timeline& t) { return Millis(t.downloaded - t.download); }); };
  auto unpack = [&] { return median([](const Timeline& t) { return Millis(t.swapped - t.downloaded); }); };
  auto swap = [&] { return median([](const Timeline& t) { return Millis(t.installed - t.swapped); }); };
  std::printf("phase medians: download %.1f ms, verify and unpack %.1f ms, swap %.1f ms\n", download().count(),
              unpack().count(), swap().count());

  std::uniform_real_distribution<double> share(0.05, 0.95);
  // The swap's window ends with the driver's exit; its late part is lost
  // to the time a kill takes to arrive.
  std::uniform_real_distribution<double> swap_share(0.0, 0.7);
  // Kills that land too late or too early for their phase (a busy machine
  // delays this process's reading of the driver's lines) move the next
  // ones of that phase.
  std::map<Phase, double> scale{{Phase::download, 1.0}, {Phase::unpack, 1.0}, {Phase::swap, 1.0}};
  std::map<Phase, int> hits;
  std::map<std::pair<Phase, Phase>, int> aimed_landed;
  int kills = 0, leftovers = 0, clean_runs = 0;
  constexpr int PLANNED_KILLS = 52, MAX_KILLS = 160, ENOUGH = 4;
  auto too_few = [&] {
    return std::any_of(KILL_PHASES.begin(), KILL_PHASES.end(), [&](Phase p) { return hits[p] < ENOUGH; });
  };
  auto real_kills = [&] { return kills - hits[Phase::completed]; };
  while (!HasFailure() && (real_kills() < PLANNED_KILLS || (too_few() && kills < MAX_KILLS))) {
    // In turn, then the phase hit least.
    Phase target = KILL_PHASES[static_cast<std::size_t>(kills) % KILL_PHASES.size()];
    if (real_kills() >= PLANNED_KILLS)
      target = *std::min_element(KILL_PHASES.begin(), KILL_PHASES.end(),
                                 [&](Phase a, Phase b) { return hits[a] < hits[b]; });
    const char before = current;
    Driver d(driver_args(before, target == Phase::verify));
    std::string when;
    switch (target) {
      case Phase::download: {
        ASSERT_TRUE(d.wait_for("download")) << d.output();
        const Millis delay = download() * share(rng) * scale[target];
        when = "download + " + std::to_string(delay.count()) + " ms";
        std::this_thread::sleep_for(delay);
        break;
      }
      case Phase::verify:
        ASSERT_TRUE(d.wait_stopped()) << d.output();
        when = "stopped after the download";
        break;
      case Phase::unpack:
      case Phase::swap: {
        ASSERT_TRUE(d.wait_for("downloaded")) << d.output();
        const Millis delay =
            (target == Phase::unpack ? unpack() * share(rng) : unpack() + swap() * swap_share(rng)) * scale[target];
        when = "downloaded + " + std::to_string(delay.count()) + " ms";
        std::this_thread::sleep_for(delay);
        break;
      }
      case Phase::completed:
        break;
    }
    d.kill();
    d.finish();
    ++kills;

    // Where it landed, from what it left.
    const char after = current = installed();
    Phase landed = Phase::download;
    if (d.said("installed"))
      landed = Phase::completed;
    else if (after != before && after != '?')
      landed = Phase::swap;
    else if (staging_left())
      landed = Phase::unpack;
    else if (d.said("downloaded"))
      landed = Phase::verify;
    ++hits[landed];
    ++aimed_landed[{target, landed}];
    if (landed > target && scale.contains(target)) scale[target] = std::max(0.05, scale[target] * 0.75);
    if (landed < target && scale.contains(target)) scale[target] = std::min(4.0, scale[target] * 1.2);
    if (beside().size() > 1) ++leftovers;

    SCOPED_TRACE(std::string("kill ") + std::to_string(kills) + " aimed at " + phase_name(target) + " (" + when +
                 "), landed in " + phase_name(landed) + "; driver said:\n" + d.output());
    ASSERT_NE(after, '?') << "the folder is neither tree";
    EXPECT_EQ(program_says(), std::string(1, after) + "\n");
    if (!d.said("downloaded")) {
      EXPECT_EQ(after, before) << "nothing changes before the package is complete";
    }
    if (d.said("installed")) {
      EXPECT_NE(after, before);
    }

    // Now and then, and at the end: what the kills left does not get in
    // the way of the next installation, which cleans it up.
    if (kills % 10 == 0) {
      ASSERT_TRUE(clean()) << "after kill " << kills;
      ++clean_runs;
    }
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(clean()) << "after the last kill";
  ++clean_runs;

  std::printf("%d kills (%d left temporary files), %d runs that ended before their kill, %d clean "
              "installations; landed in:",
              real_kills(), leftovers, hits[Phase::completed], clean_runs + 3);
  for (Phase p : {Phase::download, Phase::verify, Phase::unpack, Phase::swap, Phase::completed})
    std::printf(" %s %d", phase_name(p), hits[p]);
  std::printf("\naimed -> landed:");
  for (const auto& [pair, n] : aimed_landed)
    std::printf(" %s->%s %d", phase_name(pair.first), phase_name(pair.second), n);
  std::printf("\n");
  EXPECT_GE(real_kills(), 50);
  for (Phase p : KILL_PHASES) EXPECT_GE(hits[p], 3) << "kills that landed in " << phase_name(p);
}

}  // namespace
}  // namespace updater
