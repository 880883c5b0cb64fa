/*
 * Runs replace_file against a real temporary folder and checks what is on disk afterwards: names,
 * bytes and mode bits. The fixture gives each test its own folder and removes it afterwards, so
 * the full folder listings compared here hold only what that test made. A successful replace_file
 * yields nullopt; a failure yields the step, path and errno value, which the last test compares.
 */
#include "desktop/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kill_writes.h"
#include "process.h"
#include "scoped.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;
using tavo::test::file_bytes;
using tavo::test::folder_names;

class ReplaceFileTest : public testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir("atomic-file"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Temporary files of this file's name that a writer holds stay; those that
// nobody holds go with the next write; names the writer never makes (or
// those of another file) are not touched.
TEST_F(ReplaceFileTest, RemovesOnlyAbandonedTemporaryFilesOfItsFile) {
  const fs::path file = dir / "daten.json";
  for (const char* name : {".daten.json.tmp-Ab12Cd", ".daten.json.tmp-Xy34Zw", ".daten.json.tmp-notiz",
                           ".andere.json.tmp-Qw56Er"})
    std::ofstream(dir / name) << "{";
  // An flock belongs to the open file description, so this one stands for a second writer although
  // it is held in the same process.
  const int held = ::open((dir / ".daten.json.tmp-Ab12Cd").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // Of the four names only Xy34Zw goes: Ab12Cd is locked, "notiz" has five characters after "tmp-"
  // instead of six, and the last belongs to andere.json.
  ASSERT_EQ(replace_file(file, "eins", 0666), std::nullopt);
  EXPECT_EQ(folder_names(dir), (std::vector<std::string>{".andere.json.tmp-Qw56Er", ".daten.json.tmp-Ab12Cd",
                                                         ".daten.json.tmp-notiz", "daten.json"}));
  ::close(held);
  // Closing the descriptor dropped the lock, so the same leftover now counts as abandoned.
  ASSERT_EQ(replace_file(file, "zwei", 0666), std::nullopt);
  EXPECT_EQ(folder_names(dir),
            (std::vector<std::string>{".andere.json.tmp-Qw56Er", ".daten.json.tmp-notiz", "daten.json"}));
  EXPECT_EQ(file_bytes(file), "zwei");
}

TEST_F(ReplaceFileTest, GivesTheModeLessTheUmask) {
  const tavo::test::ScopedUmask mask(027);
  struct Case {
    mode_t mode, expected;
  };
  // With umask 027, 0666 and 0644 both become 0640, while 0600 loses nothing. All rows replace the
  // same file, so the second must also turn an existing 0640 into 0600.
  for (const Case& c : {Case{0666, 0640}, Case{0600, 0600}, Case{0644, 0640}}) {
    ASSERT_EQ(replace_file(dir / "f", "x", c.mode), std::nullopt);
    struct stat st = {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.mode;
  }
}

TEST_F(ReplaceFileTest, ReportsTheFailingStepAndLeavesNothing) {
  fs::create_directory(dir / "taken");
  auto missing = replace_file(dir / "absent" / "f", "x", 0666);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->step, ReplaceError::Step::create);
  // A failed create names the folder, a failed rename below names the target.
  EXPECT_EQ(missing->path, dir / "absent");
  EXPECT_EQ(missing->error, ENOENT);

  auto folder = replace_file(dir / "taken", "x", 0666);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->step, ReplaceError::Step::rename);
  EXPECT_EQ(folder->path, dir / "taken");
  EXPECT_EQ(folder->error, EISDIR);
  // The rename fails after the temporary file was made, so this listing also proves its removal.
  EXPECT_EQ(folder_names(dir), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace tavo::desktop::test
