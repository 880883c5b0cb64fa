#include "desktop/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "process.h"
#include "scoped.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string unique_app_id() {
  static int counter = 0;
  return "org.example.instance-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

fs::path fallback_folder(const std::string& app_id) {
  return fs::path("/tmp") / (app_id + "-" + std::to_string(::geteuid()));
}

using tavo::test::ScopedEnv;

// Later copies as seen by an in-process primary's callback.
struct Inbox {
  void add(SecondLaunch launch) {
    std::lock_guard lock(mutex);
    received.push_back({std::move(launch.args), std::move(launch.cwd)});
    tokens.push_back(std::move(launch.activation_token));
    changed.notify_all();
  }
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, HANG_GUARD, [&] { return received.size() >= count; });
  }
  SecondInstanceCallback callback() {
    return [this](SecondLaunch launch) { add(std::move(launch)); };
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::vector<std::string>, std::string>> received;
  std::vector<std::string> tokens;
};

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    runtime = make_temp_dir("runtime");
    app_id = unique_app_id();
  }
  void TearDown() override {
    fs::remove_all(runtime);
    fs::remove_all(fallback_folder(app_id));
  }

  Process start(const std::vector<std::string>& args = {}, int timeout_ms = 5000, fs::path cwd = {},
                std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> argv = {probe(), "claim", app_id, std::to_string(timeout_ms)};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.env = {{"XDG_ACTIVATION_TOKEN", std::nullopt}, {"DESKTOP_STARTUP_ID", std::nullopt}};
    for (auto& [name, value] : env) options.env[name] = value;
    options.env["XDG_RUNTIME_DIR"] = runtime.string();
    options.cwd = cwd;
    return Process(argv, options);
  }

  Process start_primary() {
    Process p = start();
    EXPECT_EQ(p.read_line(), "primary");
    return p;
  }

  fs::path socket_path() const { return runtime / (app_id + ".sock"); }

  fs::path runtime;
  std::string app_id;
};

json next_record(Process& primary) {
  auto line = primary.read_line();
  if (!line) return json();
  return json::parse(*line, nullptr, false);
}

TEST_F(SingleInstanceTest, LaterCopyHandsOverArgumentsAndWorkingFolder) {
  Process primary = start_primary();
  fs::path other = fs::canonical(make_temp_dir("cwd"));
  const std::vector<std::string> args = {"--open", "a file with blanks.txt", "https://x.test/?a=1;b=\"2\"", "",
                                         "Grüße"};
  Process second = start(args, 5000, other);
  EXPECT_EQ(second.read_line(), "handed_over");
  EXPECT_EQ(second.wait(), 0);

  json record = next_record(primary);
  EXPECT_EQ(record.value("args", json()), json(args));
  EXPECT_EQ(record.value("cwd", ""), other.string());
  fs::remove_all(other);

  // A clean end gives the instance up and removes the socket.
  primary.signal(SIGTERM);
  EXPECT_EQ(primary.wait(), 0);
  EXPECT_FALSE(fs::exists(socket_path()));
  Process next = start();
  EXPECT_EQ(next.read_line(), "primary");
}

// The launcher's token reaches the running copy from either variable, read
// at the later copy's start.
TEST_F(SingleInstanceTest, LaterCopyHandsOnItsLaunchersActivationToken) {
  struct Case {
    const char* name;
    std::optional<std::string> activation, startup_id;
    std::string expected;
  };
  const std::string long_token(4097, 'a');
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, ""},
      {"activation token", "f3b1c2d4-0a9e-4c55-8d7b-2e1f6a3b9c01", std::nullopt,
       "f3b1c2d4-0a9e-4c55-8d7b-2e1f6a3b9c01"},
      {"startup id", std::nullopt, "gnome-shell/TaVo Dashboard/2233-5-host_TIME81234",
       "gnome-shell/TaVo Dashboard/2233-5-host_TIME81234"},
      {"both: the activation token wins", "from-activation", "from-startup-id", "from-activation"},
      {"empty activation token: the startup id", "", "from-startup-id", "from-startup-id"},
      {"control character: none", "bad\ttoken", std::nullopt, ""},
      {"unusable activation token: the startup id", "bad\x01", "from-startup-id", "from-startup-id"},
      {"too long: none", long_token, std::nullopt, ""},
  };
  Process primary = start_primary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process second = start({c.name}, 5000, {}, {{"XDG_ACTIVATION_TOKEN", c.activation}, {"DESKTOP_STARTUP_ID", c.startup_id}});
    EXPECT_EQ(second.read_line(), "handed_over");
    EXPECT_EQ(second.wait(), 0);
    json record = next_record(primary);
    EXPECT_EQ(record.value("args", json()), json({c.name}));
    EXPECT_EQ(record.value("token", json()), json(c.expected));
  }
}

// Programs the app starts do not inherit the token it was started with.
TEST(LaunchActivationToken, TakenOutOfTheEnvironment) {
  SpawnOptions options;
  options.env = {{"XDG_ACTIVATION_TOKEN", "tok-1"}, {"DESKTOP_STARTUP_ID", std::nullopt}};
  Process p({probe(), "launch-token"}, options);
  auto line = p.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(*line), (json{{"token", "tok-1"}, {"left", false}}));
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(SingleInstanceTest, KilledPrimaryLeavesSocketThatNextCopyReplaces) {
  {
    Process killed = start_primary();
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(socket_path())) << "the stale socket this test is about";

  Process successor = start();
  EXPECT_EQ(successor.read_line(), "primary");
  Process later = start({"after"});
  EXPECT_EQ(later.read_line(), "handed_over");
  EXPECT_EQ(next_record(successor).value("args", json()), json({"after"}));
}

TEST_F(SingleInstanceTest, SimultaneousStartsGiveExactlyOnePrimary) {
  std::vector<Process> copies;
  for (int i = 0; i < 5; ++i) copies.push_back(start({std::to_string(i)}));

  Process* primary = nullptr;
  std::set<std::string> handed_over;
  for (int i = 0; i < 5; ++i) {
    auto line = copies[i].read_line();
    ASSERT_TRUE(line) << "copy " << i << " said nothing";
    if (*line == "primary") {
      EXPECT_EQ(primary, nullptr) << "a second primary";
      primary = &copies[i];
    } else {
      EXPECT_EQ(*line, "handed_over");
      handed_over.insert(std::to_string(i));
    }
  }
  ASSERT_NE(primary, nullptr);
  ASSERT_EQ(handed_over.size(), 4u);
  std::set<std::string> heard;
  for (int i = 0; i < 4; ++i) {
    json args = next_record(*primary).value("args", json::array());
    ASSERT_EQ(args.size(), 1u);
    heard.insert(args[0].get<std::string>());
  }
  EXPECT_EQ(heard, handed_over);
}

TEST_F(SingleInstanceTest, FrozenPrimaryGivesNoAnswerAndSurvivesTheAbandonedCall) {
  Process primary = start_primary();
  primary.signal(SIGSTOP);
  Process second = start({"abandoned"}, 300);
  EXPECT_EQ(second.read_line(), "no_answer");
  EXPECT_EQ(second.wait(), 3);

  // Thawed, it finds a caller that has gone: that must neither kill it
  // (SIGPIPE) nor count as a hand-over.
  primary.signal(SIGCONT);
  Process third = start({"third"});
  EXPECT_EQ(third.read_line(), "handed_over");
  EXPECT_EQ(next_record(primary).value("args", json()), json({"third"}));
}

TEST_F(SingleInstanceTest, OtherUsersAreNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Process primary = start_primary();
  // Open the door that the private folder normally keeps shut, so that only
  // the peer check stands between another user and the running copy.
  ::chmod(runtime.c_str(), 0711);
  ::chmod(socket_path().c_str(), 0666);

  struct Caller {
    std::optional<uid_t> uid;
    const char* arg;
    const char* answer;
  };
  for (const Caller& caller : {Caller{65534, "foreign", "refused"}, Caller{std::nullopt, "own", "acknowledged"}}) {
    SpawnOptions options;
    options.uid = caller.uid;
    options.cwd = "/";
    Process p({probe(), "hand-over", socket_path().string(), caller.arg}, options);
    EXPECT_EQ(p.read_line(), caller.answer) << caller.arg;
    EXPECT_EQ(p.wait(), 0);
  }
  EXPECT_EQ(next_record(primary).value("args", json()), json({"own"}));
}

// Where the lock and the socket go, and folders that must not be used.
struct RuntimeCase {
  const char* name;
  enum { env_private, env_unset, env_relative, env_open } env;
  enum { plant_none, plant_foreign_owner, plant_symlink, plant_open } plant;
  bool primary;
  bool in_fallback;
};

void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

class RuntimeFolderTest : public testing::TestWithParam<RuntimeCase> {
 protected:
  void SetUp() override {
    tmp = make_temp_dir("runtime-folder");
    app_id = unique_app_id();
  }
  void TearDown() override {
    fs::remove_all(tmp);
    fs::remove_all(fallback_folder(app_id));
  }
  fs::path tmp;
  std::string app_id;
};

TEST_P(RuntimeFolderTest, LockAndSocketLandInAPrivateFolder) {
  const RuntimeCase& c = GetParam();
  if (c.plant == RuntimeCase::plant_foreign_owner && ::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  std::optional<std::string> env;
  fs::path env_dir = tmp / "run";
  fs::create_directory(env_dir);
  ::chmod(env_dir.c_str(), 0700);
  switch (c.env) {
    case RuntimeCase::env_private: env = env_dir.string(); break;
    case RuntimeCase::env_unset: break;
    case RuntimeCase::env_relative: env = "run"; break;
    case RuntimeCase::env_open:
      ::chmod(env_dir.c_str(), 0755);
      env = env_dir.string();
      break;
  }
  fs::path fallback = fallback_folder(app_id);
  switch (c.plant) {
    case RuntimeCase::plant_none: break;
    case RuntimeCase::plant_foreign_owner:
      fs::create_directory(fallback);
      ::chmod(fallback.c_str(), 0700);
      ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
      break;
    case RuntimeCase::plant_symlink:
      fs::create_directory_symlink(env_dir, fallback);
      break;
    case RuntimeCase::plant_open:
      fs::create_directory(fallback);
      ::chmod(fallback.c_str(), 0777);
      break;
  }
  ScopedEnv scoped("XDG_RUNTIME_DIR", env);

  ClaimResult result = claim(app_id, {}, "/", nullptr);
  if (!c.primary) {
    EXPECT_EQ(result.outcome, ClaimOutcome::failed);
    EXPECT_NE(result.error, "");
    EXPECT_FALSE(fs::exists(fallback / (app_id + ".lock")));
    return;
  }
  ASSERT_EQ(result.outcome, ClaimOutcome::primary) << result.error;
  fs::path expected = c.in_fallback ? fallback : env_dir;
  EXPECT_EQ(result.guard->socket_path(), expected / (app_id + ".sock"));
  EXPECT_TRUE(fs::exists(expected / (app_id + ".lock")));
  if (c.in_fallback) {
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RuntimeFolderTest,
    testing::Values(RuntimeCase{"env_private", RuntimeCase::env_private, RuntimeCase::plant_none, true, false},
                    RuntimeCase{"env_unset", RuntimeCase::env_unset, RuntimeCase::plant_none, true, true},
                    RuntimeCase{"env_relative", RuntimeCase::env_relative, RuntimeCase::plant_none, true, true},
                    RuntimeCase{"env_open_to_others", RuntimeCase::env_open, RuntimeCase::plant_none, true, true},
                    RuntimeCase{"planted_by_other_user", RuntimeCase::env_unset, RuntimeCase::plant_foreign_owner,
                                false, false},
                    RuntimeCase{"planted_symlink", RuntimeCase::env_unset, RuntimeCase::plant_symlink, false, false},
                    RuntimeCase{"planted_open_folder", RuntimeCase::env_unset, RuntimeCase::plant_open, false,
                                false}),
    [](const testing::TestParamInfo<RuntimeCase>& param_info) { return std::string(param_info.param.name); });

// The same exchange within one process: the lock is per open file, so a
// second claim here behaves like a second program.
class InProcessTest : public SingleInstanceTest {
 protected:
  void SetUp() override {
    SingleInstanceTest::SetUp();
    env.emplace("XDG_RUNTIME_DIR", runtime.string());
  }
  void TearDown() override {
    env.reset();
    SingleInstanceTest::TearDown();
  }
  std::optional<ScopedEnv> env;
};

TEST_F(InProcessTest, ReleasedGuardLetsTheNextClaimBePrimary) {
  Inbox inbox;
  ClaimResult first = claim(app_id, {}, "/", inbox.callback());
  ASSERT_EQ(first.outcome, ClaimOutcome::primary) << first.error;
  ClaimResult second = claim(app_id, {"x"}, "/here", nullptr);
  EXPECT_EQ(second.outcome, ClaimOutcome::handed_over);
  ASSERT_TRUE(inbox.wait_for_count(1));
  EXPECT_EQ(inbox.received[0].first, std::vector<std::string>{"x"});
  EXPECT_EQ(inbox.received[0].second, "/here");

  first.guard.reset();
  ClaimResult third = claim(app_id, {}, "/", nullptr);
  EXPECT_EQ(third.outcome, ClaimOutcome::primary) << third.error;
}

TEST_F(InProcessTest, OversizedArgumentsAreNotSent) {
  Inbox inbox;
  ClaimResult primary = claim(app_id, {}, "/", inbox.callback());
  ASSERT_EQ(primary.outcome, ClaimOutcome::primary) << primary.error;
  std::vector<std::string> huge(5, std::string(1 << 20, 'a'));
  ClaimResult second = claim(app_id, huge, "/", nullptr);
  EXPECT_EQ(second.outcome, ClaimOutcome::failed);
  EXPECT_NE(second.error, "");
}

int raw_connect(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval guard{std::chrono::duration_cast<std::chrono::seconds>(HANG_GUARD).count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(InProcessTest, BadCallersDoNotBlockTheListener) {
  Inbox inbox;
  ClaimOptions options;
  options.read_timeout = std::chrono::milliseconds(200);
  ClaimResult primary = claim(app_id, {}, "/", inbox.callback(), options);
  ASSERT_EQ(primary.outcome, ClaimOutcome::primary) << primary.error;

  // One sends rubbish and hangs up; one connects and says nothing; one
  // announces a gigantic message. None is acknowledged.
  struct Bad {
    const char* name;
    std::string bytes;
  };
  for (const Bad& bad : {Bad{"rubbish", "hello, is anybody there?"}, Bad{"silent", ""},
                         Bad{"gigantic", std::string("TVS1\xff\xff\xff\x7f", 8)}}) {
    int fd = raw_connect(primary.guard->socket_path());
    ASSERT_GE(fd, 0) << bad.name;
    if (!bad.bytes.empty()) {
      ASSERT_EQ(::send(fd, bad.bytes.data(), bad.bytes.size(), MSG_NOSIGNAL), ssize_t(bad.bytes.size()));
    }
    char answer = 0;
    EXPECT_LE(::recv(fd, &answer, 1, 0), 0) << bad.name << " got an answer";
    ::close(fd);
  }

  ClaimResult good = claim(app_id, {"good"}, "/", nullptr);
  EXPECT_EQ(good.outcome, ClaimOutcome::handed_over);
  ASSERT_TRUE(inbox.wait_for_count(1));
  EXPECT_EQ(inbox.received.size(), 1u);
  EXPECT_EQ(inbox.received[0].first, std::vector<std::string>{"good"});
}

std::string u32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}
std::string str(std::string_view text) { return u32(static_cast<std::uint32_t>(text.size())) + std::string(text); }
std::string message(std::string_view magic, const std::string& payload) {
  return std::string(magic) + u32(static_cast<std::uint32_t>(payload.size())) + payload;
}

// The running copy reads what older and newer copies send, and nothing else.
TEST(SecondLaunchMessage, DecodesBothKindsAndRefusesEverythingElse) {
  const std::string v1_payload = str("/home/a") + u32(2) + str("--x") + str("Grüße");
  const SecondLaunch v1_launch{{"--x", "Grüße"}, "/home/a", ""};
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<SecondLaunch> expected;
  };
  const Case cases[] = {
      // As copies without tokens sent it, byte for byte.
      {"older copy's message", message("TVS1", v1_payload), v1_launch},
      {"with a token", message("TVS2", v1_payload + str("tok_TIME42")), SecondLaunch{{"--x", "Grüße"}, "/home/a", "tok_TIME42"}},
      {"no arguments", message("TVS1", str("") + u32(0)), SecondLaunch{{}, "", ""}},
      {"older kind with a token behind", message("TVS1", v1_payload + str("tok")), std::nullopt},
      {"newer kind without its token", message("TVS2", v1_payload), std::nullopt},
      {"empty token", message("TVS2", v1_payload + str("")), std::nullopt},
      {"token with a line feed", message("TVS2", v1_payload + str("a\nb")), std::nullopt},
      {"token not UTF-8", message("TVS2", v1_payload + str("a\xff")), std::nullopt},
      {"token of 4097 bytes", message("TVS2", v1_payload + str(std::string(4097, 't'))), std::nullopt},
      {"unknown kind", message("TVS3", v1_payload + str("tok")), std::nullopt},
      {"length says more", std::string("TVS1") + u32(static_cast<std::uint32_t>(v1_payload.size() + 1)) + v1_payload, std::nullopt},
      {"length says less", std::string("TVS1") + u32(static_cast<std::uint32_t>(v1_payload.size() - 1)) + v1_payload, std::nullopt},
      {"more arguments than bytes", message("TVS1", str("/") + u32(3) + str("a")), std::nullopt},
      {"string longer than the payload", message("TVS1", u32(100) + "ab"), std::nullopt},
      {"header only", std::string("TVS1"), std::nullopt},
      {"nothing", std::string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::decode_message(c.bytes), c.expected);
    // What decodes is exactly what encoding it gives.
    if (c.expected) {
      EXPECT_EQ(detail::encode_message(*c.expected), c.bytes);
    }
  }
  EXPECT_EQ(detail::encode_message({{}, "/", "bad\x01"}), std::nullopt);
}

TEST(SecondLaunchMessage, UsableTokens) {
  for (std::string_view good : {"a", "0f8a7c1e-3b2d-4c5e-9f00-112233445566", "gnome-shell/Tä Vo/12-3-host_TIME99",
                                "x y", "\xf0\x9f\x98\x80"}) {
    EXPECT_TRUE(usable_activation_token(good)) << good;
  }
  EXPECT_TRUE(usable_activation_token(std::string(4096, 'k')));
  for (std::string_view bad : {"", "a\tb", "a\x7f", "\xc2\x85", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                               "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(usable_activation_token(bad)) << testing::PrintToString(std::string(bad));
  }
  EXPECT_FALSE(usable_activation_token(std::string(4097, 'k')));
  EXPECT_FALSE(usable_activation_token(std::string_view("a\0b", 3)));
}

// A running copy of a version before tokens (the program was updated under
// it): it holds the lock and answers only the older kind of message,
// closing the connection on any other. A later copy with a token still
// reaches it, without the token.
TEST_F(SingleInstanceTest, RunningCopyBeforeTokensStillHearsALaterCopyWithOne) {
  int lock_fd = ::open((runtime / (app_id + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path().c_str());
  ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listen_fd, 8), 0);
  std::vector<std::string> kinds;
  std::thread old_copy([&] {
    for (int i = 0; i < 2; ++i) {
      int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      timeval guard{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
      std::string message(4096, '\0');
      ssize_t n = ::recv(conn, message.data(), message.size(), 0);
      message.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      kinds.push_back(message.substr(0, 4));
      const bool older_kind = message.starts_with("TVS1");
      const unsigned char ack = 0x06;
      if (older_kind) ::send(conn, &ack, 1, MSG_NOSIGNAL);
      ::close(conn);
      if (older_kind) return;
    }
  });

  Process later = start({"x"}, 5000, {}, {{"XDG_ACTIVATION_TOKEN", "tok_TIME5"}});
  EXPECT_EQ(later.read_line(), "handed_over");
  EXPECT_EQ(later.wait(), 0);
  // Wakes the old copy should it still wait for a second try.
  ::shutdown(listen_fd, SHUT_RDWR);
  old_copy.join();
  EXPECT_EQ(kinds, (std::vector<std::string>{"TVS2", "TVS1"}));
  ::close(listen_fd);
  ::close(lock_fd);
}

TEST(SingleInstanceArguments, InvalidAppIdsFail) {
  for (const char* id : {"", ".", "..", "a/b"}) {
    ClaimResult result = claim(id, {}, "/", nullptr);
    EXPECT_EQ(result.outcome, ClaimOutcome::failed) << id;
  }
}

}  // namespace
}  // namespace tavo::desktop::test
