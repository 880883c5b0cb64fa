#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "helpers.h"
#include "updater/package.h"
#include "updater/updater.h"

namespace updater {
namespace {

using namespace updater::test;
using Kind = EntryRules::Kind;
using T = ArchiveEntry::Type;

// --- the entry rules on their own ------------------------------------------------

struct RuleEntry {
  Kind kind;
  const char* path;
  const char* target = "";
};

struct RuleCase {
  const char* name;
  std::vector<RuleEntry> entries;
  const char* refusal;  // part of the error text; nullptr when all pass
};

TEST(EntryRules, DecideOnEveryEntry) {
  const RuleCase cases[] = {
      {"plain folder", {{Kind::directory, "./"}, {Kind::file, "./a"}, {Kind::directory, "lib/"}, {Kind::file, "lib/x.so"}}, nullptr},
      {"parent component", {{Kind::file, "../evil"}}, "\"..\""},
      {"parent inside the path", {{Kind::file, "a/../../evil"}}, "\"..\""},
      {"harmless-looking parent", {{Kind::file, "a/../b"}}, "\"..\""},
      {"absolute path", {{Kind::file, "/etc/cron.d/evil"}}, "absolute path"},
      {"device", {{Kind::other, "null"}}, "device file, fifo or socket"},
      {"unnamed file", {{Kind::file, "./"}}, "no name"},
      {"twice", {{Kind::file, "a"}, {Kind::file, "./a"}}, "twice"},

      {"link inside", {{Kind::symlink, "lib/current", "libx.so.1"}, {Kind::symlink, "bin/app", "../lib/current"}}, nullptr},
      {"link to the root itself", {{Kind::symlink, "self", "."}}, nullptr},
      {"link absolute", {{Kind::symlink, "l", "/etc/passwd"}}, "absolute path"},
      {"link up and out", {{Kind::symlink, "l", "../outside"}}, "outside"},
      {"link up and out from a subfolder", {{Kind::symlink, "a/b/l", "../../../outside"}}, "outside"},
      {"link empty", {{Kind::symlink, "l", ""}}, "without a target"},
      {"entry behind a link", {{Kind::symlink, "a", "sub"}, {Kind::file, "a/f"}}, "behind a link"},
      {"link chain with parent step",
       {{Kind::directory, "d/"}, {Kind::symlink, "d/l", ".."}, {Kind::symlink, "x", "d/l/.."}}, "through another link"},
      {"link chain defined afterwards",
       {{Kind::directory, "d/"}, {Kind::symlink, "x", "d/l/.."}, {Kind::symlink, "d/l", ".."}}, "through another link"},

      {"hard link inside", {{Kind::file, "a"}, {Kind::hardlink, "b", "./a"}}, nullptr},
      {"hard link out", {{Kind::hardlink, "h", "../../etc/passwd"}}, "\"..\""},
      {"hard link absolute", {{Kind::hardlink, "h", "/etc/passwd"}}, "absolute path"},
      {"hard link to nothing in the package", {{Kind::hardlink, "h", "etc/passwd"}}, "not in the package"},
      {"hard link to a folder", {{Kind::directory, "d/"}, {Kind::hardlink, "h", "d"}}, "not in the package"},
      {"hard link behind a link", {{Kind::symlink, "l", "."}, {Kind::file, "f"}, {Kind::hardlink, "h", "l/f"}}, "behind a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRules rules;
    std::string error;
    for (const auto& e : c.entries) {
      auto r = rules.admit(e.kind, e.path, e.target);
      if (!r) {
        error = r.error();
        break;
      }
    }
    if (error.empty())
      if (auto r = rules.finish(); !r) error = r.error();
    if (c.refusal == nullptr) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_TRUE(error.starts_with("The update package is unsafe: ")) << error;
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
  }
}

TEST(EntryRules, CleansPaths) {
  EntryRules rules;
  auto a = rules.admit(Kind::file, ".//share/./x.txt");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->path, "share/x.txt");
  auto h = rules.admit(Kind::hardlink, "y", "./share//x.txt");
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->hard_target, "share/x.txt");
  auto root = rules.admit(Kind::directory, ".");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->path, "");
}

// --- unpacking real archives ------------------------------------------------------

TEST(Unpack, WritesTheFolder) {
  TempDir dir;
  auto entries = app_entries("1.0.2");
  entries.push_back({"./share/link", T::symlink, "version.txt"});
  entries.push_back({"./share/hard", T::hardlink, "./share/version.txt"});
  entries.push_back({"./setuid-tool", T::file, "x", 04755});
  write_tar_gz(dir / "p.tar.gz", entries);
  fs::create_directory(dir / "out");

  auto r = unpack_package(dir / "p.tar.gz", dir / "out");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(dir / "out/share/link"), "1.0.2");
  EXPECT_EQ(fs::hard_link_count(dir / "out/share/version.txt"), 2u);
  EXPECT_TRUE(check_app_folder(dir / "out", EXECUTABLE).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/setuid-tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u) << "set-id bits must not survive unpacking";
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

TEST(Unpack, RefusesUnsafeArchivesAndWritesNothingOutside) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* refusal;
  };
  TempDir dir;
  write_file(dir / "outside/file", "original");
  const auto outside_before = snapshot(dir.path());
  const std::string outside = (dir / "outside").string();
  const Case cases[] = {
      {"parent path", {{"../outside/file", T::file, "pwned"}}, "\"..\""},
      {"absolute path", {{outside + "/file", T::file, "pwned"}}, "absolute path"},
      {"escaping symlink", {{"link", T::symlink, "../outside"}, {"link/file", T::file, "pwned"}},
       "outside the application folder"},
      {"absolute symlink", {{"link", T::symlink, outside}, {"link/file", T::file, "pwned"}}, "absolute path"},
      {"hard link out", {{"hard", T::hardlink, "../outside/file"}}, "\"..\""},
      {"absolute hard link", {{"hard", T::hardlink, outside + "/file"}}, "absolute path"},
      {"device file", {{"null", T::char_device, ""}}, "device file"},
      {"fifo", {{"pipe", T::fifo, ""}}, "fifo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = app_entries("1.0.2");
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    fs::path work = dir / "work";
    fs::create_directories(work / "out");
    write_tar_gz(work / "p.tar.gz", entries);

    auto r = unpack_package(work / "p.tar.gz", work / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.refusal), std::string::npos) << r.error();
    if (!fs::path(c.entries.front().path).is_absolute()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(work / "out" / c.entries.front().path)))
          << "the refused entry itself is not created";
    }
    fs::remove_all(work);
    EXPECT_EQ(snapshot(dir.path()), outside_before);
  }
}

TEST(Unpack, RefusesWhatIsNoTarGz) {
  TempDir dir;
  fs::create_directory(dir / "out");
  write_file(dir / "p.tar.gz", "definitely not gzip");
  auto r = unpack_package(dir / "p.tar.gz", dir / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("The update package cannot be read")) << r.error();

  // A good archive cut in the middle.
  auto entries = app_entries("1.0.2");
  entries.push_back({"big", T::file, std::string(200000, 'b')});
  write_tar_gz(dir / "p.tar.gz", entries);
  std::string content = read_file(dir / "p.tar.gz");
  write_file(dir / "p.tar.gz", content.substr(0, content.size() / 2));
  EXPECT_FALSE(unpack_package(dir / "p.tar.gz", dir / "out").ok());
}

// --- installing -----------------------------------------------------------------

class Install : public testing::Test {
 protected:
  void SetUp() override {
    app = dir / "tavo";
    make_app_dir(app, "1.0.1");
    fs::permissions(app, fs::perms(0751));
    before = snapshot(app);
  }

  // Entries of the parent folder besides the app folder itself.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != app && e.path().filename() != "p.tar.gz") names.push_back(e.path().filename().string());
    return names;
  }

  TempDir dir;
  fs::path app;
  std::vector<std::string> before;
};

TEST_F(Install, SwapsInTheNewFolder) {
  write_tar_gz(dir / "p.tar.gz", app_entries("1.0.2"));
  struct stat st {};
  ASSERT_EQ(::stat(app.c_str(), &st), 0);
  const ino_t old_inode = st.st_ino;

  auto r = install_package(dir / "p.tar.gz", app, EXECUTABLE);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(app / "share/version.txt"), "1.0.2");
  EXPECT_EQ(read_file(app / EXECUTABLE), "#!/bin/sh\necho 1.0.2\n");
  ASSERT_EQ(::stat(app.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, old_inode) << "the folder itself is replaced, not its contents";
  EXPECT_EQ(st.st_mode & 07777, 0751u) << "the new folder keeps the old one's mode";
  EXPECT_EQ(beside(), std::vector<std::string>{}) << "the old folder is gone";
}

TEST_F(Install, LeavesTheFolderAloneWhenThePackageIsNoAppFolder) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* refusal;
  };
  auto without = [](std::string_view path) {
    auto e = app_entries("1.0.2");
    std::erase_if(e, [&](const ArchiveEntry& x) { return x.path == path; });
    return e;
  };
  auto not_executable = app_entries("1.0.2");
  not_executable[2].mode = 0644;
  auto marker_folder = without("./.tavo-app");
  marker_folder.push_back({"./.tavo-app/", T::directory, "", 0755});
  auto nested = app_entries("1.0.2");
  for (auto& e : nested) e.path = "./tavo/" + e.path.substr(2);

  const Case cases[] = {
      {"no marker", without("./.tavo-app"), "marker"},
      {"marker is a folder", marker_folder, "marker"},
      {"no program", without("./tavo-desktop"), "tavo-desktop"},
      {"program not executable", not_executable, "tavo-desktop"},
      {"folder one level down", nested, "marker"},
      {"unsafe entry", [] { auto e = app_entries("1.0.2"); e.push_back({"../x", T::file, "x"}); return e; }(),
       "unsafe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_tar_gz(dir / "p.tar.gz", c.entries);
    auto r = install_package(dir / "p.tar.gz", app, EXECUTABLE);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.refusal), std::string::npos) << r.error();
    EXPECT_EQ(snapshot(app), before);
    EXPECT_EQ(beside(), std::vector<std::string>{}) << "the unpacked folder is removed";
  }
}

TEST_F(Install, RemovesLeftoversOfAKilledInstallation) {
  StagingNames names(app);
  fs::path stale_dir = dir / (names.temp_prefix + "new-abc123");
  write_file(stale_dir / "ro/file", "x");
  fs::permissions(stale_dir / "ro", fs::perms(0555));
  write_file(dir / (names.temp_prefix + "download-xyz"), "partial");
  write_file(dir / "unrelated", "keep");
  write_file(dir / ".tavo-update.other.tmp-new-1", "another app's");
  write_file(names.lock_file, "");

  remove_leftovers(app);
  auto left = beside();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tavo-update.other.tmp-new-1", ".tavo-update.tavo.lock", "unrelated"}));
  EXPECT_EQ(snapshot(app), before);
}

TEST_F(Install, OneInstallationAtATime) {
  auto first = InstallLock::acquire(app);
  ASSERT_TRUE(first.ok()) << first.error();

  // Another attempt in this process …
  auto second = InstallLock::acquire(app);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), INSTALL_ALREADY_RUNNING);

  // … and in another process.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = InstallLock::acquire(app);
    std::string answer = lock ? "acquired" : lock.error();
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[256] = {};
  ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), INSTALL_ALREADY_RUNNING);

  // Released with the first lock.
  { auto released = std::move(first).value(); }
  EXPECT_TRUE(InstallLock::acquire(app).ok());
}

// download_and_install refuses these before it contacts any server: the
// address points at a port where nothing listens.
Updater local_updater(const fs::path& app) {
  Config c;
  c.endpoints = {"https://127.0.0.1:9/latest.json"};
  c.public_key = test_key().public_base64;
  c.current_version = "1.0.1";
  c.arch = "x86_64";
  c.app_dir = app;
  c.executable = std::string(EXECUTABLE);
  auto u = Updater::create(c);
  if (!u) throw std::runtime_error(u.error());
  return std::move(u).value();
}

Update unreachable_update() {
  return Update{"1.0.2", "https://127.0.0.1:9/p.tar.gz", test::base64("not looked at"), {}, {}};
}

TEST_F(Install, RefusesACopyWithoutMarker) {
  fs::remove(app / ".tavo-app");
  before = snapshot(app);
  bool chunk_seen = false;
  auto r = download_and_install(local_updater(app), unreachable_update(),
                                [&](std::size_t, std::optional<std::uint64_t>) { chunk_seen = true; }, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), MANAGED_BY_PACKAGE_MANAGER);
  EXPECT_FALSE(chunk_seen);
  EXPECT_EQ(snapshot(app), before);
  EXPECT_EQ(beside(), std::vector<std::string>{}) << "not even a lock file";
}

TEST_F(Install, RefusesAFolderTheUserCannotChange) {
  // Root may write anywhere, so the attempt runs as an unprivileged user.
  const uid_t nobody = 65534;
  fs::path parent = dir / "system";
  fs::path locked_app = parent / "tavo";
  make_app_dir(locked_app, "1.0.1");
  fs::permissions(parent, fs::perms(0755));
  auto locked_before = snapshot(locked_app);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(locked_app.c_str(), nobody, nobody), 0) << "the folder itself is the user's";
  } else {
    fs::permissions(parent, fs::perms(0555));
  }
  Updater u = local_updater(locked_app);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
         ::setresuid(nobody, nobody, nobody) != 0))
      ::_exit(2);
    auto r = download_and_install(u, unreachable_update(), nullptr, nullptr);
    std::string answer = r ? "installed" : r.error();
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot switch to an unprivileged user";
  fs::permissions(parent, fs::perms(0755));

  EXPECT_EQ(answer, "The update cannot be installed: the folder " + parent.string() +
                        " cannot be changed by this user (Permission denied)");
  EXPECT_EQ(snapshot(locked_app), locked_before);
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace updater
