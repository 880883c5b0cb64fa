/*
 * Checks that window states survive a save and a load, that an implausible entry is dropped
 * without its good neighbour, and that a save which fails or is killed leaves a whole file. Each
 * test has its own temporary folder: write() puts handmade text where the loader is pointed, and
 * strays() lists what lies beside the state file. Where a save is interrupted, the test first
 * stores good content and then compares bytes through read_file() as well as loaded values.
 */
#include "desktop/window_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kill_writes.h"
#include "process.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, not
// an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class WindowStateTest : public testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir("window-state"); }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& text) {
    fs::path file = dir / WINDOW_STATE_FILE;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  // Everything in the folder except the store's file: leftovers of a save.
  std::vector<std::string> strays() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() != WINDOW_STATE_FILE) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir;
};

// The defaults are also what the loader has to fill in for flags an entry leaves out; the
// expectations for "good" and "main" below rely on that.
WindowState state(std::optional<int> x, std::optional<int> y, int w, int h, bool maximized = false,
                  bool visible = true, bool decorated = true, bool fullscreen = false) {
  return WindowState{x, y, w, h, maximized, visible, decorated, fullscreen};
}

TEST_F(WindowStateTest, SavedStatesLoadUnchanged) {
  // Covers a negative coordinate, absent coordinates, a label with quotes and a non-ASCII letter,
  // a size of 1 by 1 and both ends of the coordinate range. Each flag is true in one entry and
  // false in another, so a flag that is lost or swapped shows.
  WindowStates states = {
      {"main", state(-40, 1200, 1280, 800, true, true, false, false)},
      {"no place", state(std::nullopt, std::nullopt, 1024, 700, false, false, true, true)},
      {"Übersicht \"2\"", state(0, 0, 1, 1)},
      {"edge", state(-WINDOW_COORDINATE_LIMIT, WINDOW_COORDINATE_LIMIT, WINDOW_COORDINATE_LIMIT,
                     WINDOW_COORDINATE_LIMIT)},
  };
  // The folder "sub" doesn't exist yet, so the save has to create it.
  fs::path file = dir / "sub" / WINDOW_STATE_FILE;
  ASSERT_EQ(save_window_states(file, states), std::nullopt);
  EXPECT_EQ(load_window_states(file), states);

  // A second save replaces the first completely.
  WindowStates fewer = {{"main", state(5, 6, 700, 500)}};
  ASSERT_EQ(save_window_states(file, fewer), std::nullopt);
  EXPECT_EQ(load_window_states(file), fewer);
}

struct DamagedCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;
  std::vector<std::string> kept;  // labels that survive
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public WindowStateTest, public testing::WithParamInterface<DamagedCase> {};

// A member without the outer braces, so that cases can wrap it, cut it or put another behind it.
// The truncated case takes off the last 9 characters and so ends inside the key, after "hei".
const std::string GOOD = R"("good":{"x":10,"y":20,"width":800,"height":600})";

TEST_P(DamagedFileTest, LoadsWhatIsPlausibleAndNothingElse) {
  const DamagedCase& c = GetParam();
  WindowStates states = load_window_states(write(c.text));
  std::vector<std::string> labels;
  for (const auto& [label, s] : states) labels.push_back(label);
  EXPECT_EQ(labels, c.kept);
  // The labels alone would not show that a bad neighbour had changed the good entry's values.
  if (states.count("good")) {
    EXPECT_EQ(states.at("good"), state(10, 20, 800, 600));
  }
}

// The first five texts have to load nothing; in the others one bad entry stands beside "good" and
// only the bad one may go. The width beyond 64 bits is 2^64 + 1, which would pass as a plausible 1
// if it wrapped around.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    testing::Values(
        DamagedCase{"empty", "", {}}, DamagedCase{"not_json", "width=800", {}},
        DamagedCase{"truncated", "{" + GOOD.substr(0, GOOD.size() - 9), {}},
        DamagedCase{"array", "[" + GOOD.substr(6) + "]", {}}, DamagedCase{"nul_bytes", std::string(40, '\0'), {}},
        DamagedCase{"zero_width", "{" + GOOD + R"(,"bad":{"width":0,"height":600}})", {"good"}},
        DamagedCase{"negative_height", "{" + GOOD + R"(,"bad":{"width":800,"height":-1}})", {"good"}},
        DamagedCase{"huge_width", "{" + GOOD + R"(,"bad":{"width":100000,"height":600}})", {"good"}},
        DamagedCase{"beyond_64_bits", "{" + GOOD + R"(,"bad":{"width":18446744073709551617,"height":6}})", {"good"}},
        DamagedCase{"fractional", "{" + GOOD + R"(,"bad":{"width":800.5,"height":600}})", {"good"}},
        DamagedCase{"text_size", "{" + GOOD + R"(,"bad":{"width":"800","height":600}})", {"good"}},
        DamagedCase{"missing_height", "{" + GOOD + R"(,"bad":{"width":800}})", {"good"}},
        DamagedCase{"flag_not_bool", "{" + GOOD + R"(,"bad":{"width":8,"height":6,"maximized":1}})", {"good"}},
        DamagedCase{"entry_not_object", "{" + GOOD + R"(,"bad":[800,600]})", {"good"}}),
    [](const testing::TestParamInfo<DamagedCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowStateTest, MissingFileAndFolderLoadNothing) {
  EXPECT_TRUE(load_window_states(dir / "absent.json").empty());
  EXPECT_TRUE(load_window_states(dir).empty());
}

TEST_F(WindowStateTest, ImplausiblePositionIsDroppedButSizeKept) {
  WindowStates states =
      load_window_states(write(R"({"main":{"x":99999,"y":5,"width":900,"height":700,"fullscreen":true}})"));
  ASSERT_EQ(states.count("main"), 1u);
  // Only x is out of range, but y goes with it: a position is kept as a pair or not at all. The
  // fullscreen flag still counts.
  EXPECT_EQ(states.at("main"), state(std::nullopt, std::nullopt, 900, 700, false, true, true, true));
}

TEST_F(WindowStateTest, FailedSaveKeepsTheOldFileWhole) {
  WindowStates old_states = {{"main", state(1, 2, 640, 480)}};
  fs::path file = dir / WINDOW_STATE_FILE;
  ASSERT_EQ(save_window_states(file, old_states), std::nullopt);
  const std::string before = read_file(file);

  WindowStates big;
  // The labels alone come to over 1600 characters, well past the 256 bytes the child may write.
  for (int i = 0; i < 200; ++i) big["window " + std::to_string(i)] = state(i, i, 800, 600);

  // The write runs out of room: a file size limit makes write() fail with
  // EFBIG once the new content passes it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit and the ignored signal stay confined to the child. By default SIGXFSZ would end the
  // process before write() could return its error, and _exit skips the exit handlers inherited
  // from the test program.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{256, 256};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto error = save_window_states(file, big);
    ::_exit(error && !error->empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "save did not report the failure";
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(load_window_states(file), old_states);
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

TEST_F(WindowStateTest, UnwritableTargetsReportAnError) {
  // The target is a folder; the target's folder is a file.
  fs::create_directory(dir / "taken");
  std::ofstream(dir / "plain") << "x";
  for (const fs::path& target : {dir / "taken", dir / "plain" / WINDOW_STATE_FILE}) {
    auto error = save_window_states(target, {{"main", state(1, 2, 3, 4)}});
    ASSERT_TRUE(error.has_value()) << target;
    EXPECT_NE(*error, "");
  }
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_EQ(read_file(dir / "plain"), "x");
  std::vector<std::string> left = strays();
  // A directory iterator gives no fixed order. The two names are the test's own; a third would be
  // a leftover of a save.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"plain", "taken"}));
}

// The save killed at random moments: always one whole file, and no
// temporary file of a killed save stays behind after the next one.
TEST_F(WindowStateTest, KilledSavesLeaveAWholeFileAndNoTemporaryOne) {
  const fs::path file = dir / WINDOW_STATE_FILE;
  const WindowStates versions[2] = {
      {{"main", state(1, 2, 640, 480)}},
      {{"main", state(-40, 1200, 1280, 800, true)}, {"second window", state(std::nullopt, std::nullopt, 300, 200)}}};
  // The callback returns true on success, the reverse of the save's result, which is empty when
  // all went well.
  tavo::test::KillWrites k{dir, std::string(WINDOW_STATE_FILE),
                           [&](int v) { return !save_window_states(file, versions[v]).has_value(); }};
  for (int v = 0; v < 2; ++v) {
    ASSERT_EQ(save_window_states(file, versions[v]), std::nullopt);
    // The reference bytes come from saves that ran undisturbed.
    k.versions[v] = read_file(file);
  }
  ASSERT_NE(k.versions[0].size(), k.versions[1].size());
  // Holds file and versions by reference, as the save callback does; both are declared before k
  // and outlive it.
  k.check_after = [&](int v) { EXPECT_EQ(load_window_states(file), versions[v]); };
  tavo::test::kill_during_writes(k);
}

}  // namespace
}  // namespace tavo::desktop::test
