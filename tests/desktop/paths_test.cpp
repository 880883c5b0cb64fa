#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "process.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* APP = "org.example.probe";
// A uid without an entry in the password database.
constexpr uid_t HOMELESS_UID = 54321;

std::string account_home() {
  passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_dir : "";
}

struct PathCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> env;  // "@" stands for the temp folder
  const char* user_dirs;                                   // user-dirs.dirs in <tmp>/config, or null
  std::string config, state, data, cache, download;       // "@" as above, "~" the account's home
  bool homeless = false;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathsTest : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override { tmp = make_temp_dir("paths"); }
  void TearDown() override { fs::remove_all(tmp); }

  std::string expand(const std::string& text) const {
    std::string out;
    for (char c : text) {
      if (c == '@')
        out += tmp.string();
      else if (c == '~')
        out += account_home();
      else
        out += c;
    }
    return out;
  }

  fs::path tmp;
};

TEST_P(PathsTest, FoldersFollowTheEnvironment) {
  const PathCase& c = GetParam();
  if (c.homeless && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as an unknown uid";
  SpawnOptions options;
  // Start from a clean slate so the runner's own XDG settings do not leak in.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) options.env[name] = std::nullopt;
  for (const auto& [name, value] : c.env) options.env[name] = value ? std::optional(expand(*value)) : std::nullopt;
  if (c.user_dirs != nullptr) {
    fs::create_directories(tmp / "config");
    std::ofstream(tmp / "config" / "user-dirs.dirs") << expand(c.user_dirs) << '\n';
  }
  if (c.homeless) {
    options.uid = HOMELESS_UID;
    options.cwd = "/";
  }
  Process p({probe(), "paths", APP}, options);
  EXPECT_EQ(p.read_line(), expand(c.config));
  EXPECT_EQ(p.read_line(), expand(c.state));
  EXPECT_EQ(p.read_line(), expand(c.data));
  EXPECT_EQ(p.read_line(), expand(c.cache));
  EXPECT_EQ(p.read_line(), expand(c.download));
  EXPECT_EQ(p.wait(), 0);
}

const std::string ID = APP;

INSTANTIATE_TEST_SUITE_P(
    Env, PathsTest,
    testing::Values(
        PathCase{"xdg_set",
                 {{"HOME", "@/home"},
                  {"XDG_CONFIG_HOME", "@/config"},
                  {"XDG_STATE_HOME", "@/state"},
                  {"XDG_DATA_HOME", "@/data"},
                  {"XDG_CACHE_HOME", "@/cache"}},
                 "XDG_DOWNLOAD_DIR=\"$HOME/Lade ziel\"",
                 "@/config/" + ID,
                 "@/state/" + ID,
                 "@/data/" + ID,
                 "@/cache/" + ID,
                 "@/home/Lade ziel"},
        PathCase{"xdg_unset", {{"HOME", "@/home"}}, nullptr, "@/home/.config/" + ID, "@/home/.local/state/" + ID,
                 "@/home/.local/share/" + ID, "@/home/.cache/" + ID, "@/home/Downloads"},
        // The XDG rules call relative values invalid; GLib alone would take them.
        PathCase{"xdg_relative",
                 {{"HOME", "@/home"},
                  {"XDG_CONFIG_HOME", "config"},
                  {"XDG_STATE_HOME", "state"},
                  {"XDG_DATA_HOME", "data"},
                  {"XDG_CACHE_HOME", "cache"}},
                 nullptr,
                 "@/home/.config/" + ID,
                 "@/home/.local/state/" + ID,
                 "@/home/.local/share/" + ID,
                 "@/home/.cache/" + ID,
                 "@/home/Downloads"},
        PathCase{"xdg_empty",
                 {{"HOME", "@/home"},
                  {"XDG_CONFIG_HOME", ""},
                  {"XDG_STATE_HOME", ""},
                  {"XDG_DATA_HOME", ""},
                  {"XDG_CACHE_HOME", ""}},
                 nullptr,
                 "@/home/.config/" + ID,
                 "@/home/.local/state/" + ID,
                 "@/home/.local/share/" + ID,
                 "@/home/.cache/" + ID,
                 "@/home/Downloads"},
        // xdg-user-dirs writes "$HOME/" for folders the user does not want.
        PathCase{"download_set_to_home",
                 {{"HOME", "@/home"}, {"XDG_CONFIG_HOME", "@/config"}},
                 "XDG_DOWNLOAD_DIR=\"$HOME/\"",
                 "@/config/" + ID,
                 "@/home/.local/state/" + ID,
                 "@/home/.local/share/" + ID,
                 "@/home/.cache/" + ID,
                 "@/home/Downloads"},
        PathCase{"download_absolute",
                 {{"HOME", "@/home/"}, {"XDG_CONFIG_HOME", "@/config"}},
                 "XDG_DOWNLOAD_DIR=\"@/dl\"",
                 "@/config/" + ID,
                 "@/home/.local/state/" + ID,
                 "@/home/.local/share/" + ID,
                 "@/home/.cache/" + ID,
                 "@/dl"},
        PathCase{"home_unset_uses_account", {}, nullptr, "~/.config/" + ID, "~/.local/state/" + ID,
                 "~/.local/share/" + ID, "~/.cache/" + ID, "~/Downloads"},
        PathCase{"home_relative_uses_account", {{"HOME", "home"}}, nullptr, "~/.config/" + ID,
                 "~/.local/state/" + ID, "~/.local/share/" + ID, "~/.cache/" + ID, "~/Downloads"},
        PathCase{"no_home_anywhere", {}, nullptr, "-", "-", "-", "-", "-", true},
        PathCase{"no_home_but_xdg",
                 {{"XDG_CONFIG_HOME", "/xdg/config"},
                  {"XDG_STATE_HOME", "/xdg/state"},
                  {"XDG_DATA_HOME", "/xdg/data"},
                  {"XDG_CACHE_HOME", "/xdg/cache"}},
                 nullptr,
                 "/xdg/config/" + ID,
                 "/xdg/state/" + ID,
                 "/xdg/data/" + ID,
                 "/xdg/cache/" + ID,
                 "-",
                 true}),
    [](const testing::TestParamInfo<PathCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tavo::desktop::test
