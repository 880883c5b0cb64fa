/*
 * Starts the probe program in trace mode as a child process and checks the lines it leaves in a
 * trace file. The file's path travels in the environment and the marks travel as arguments. Clock
 * readings taken here before the first run and after the second bound the times in the file.
 */
#include "desktop/start_trace.h"

#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "process.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;

long long monotonic_micros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Rounds down to whole microseconds: 2 s and 1999 ns give 2000001.
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class StartTraceTest : public testing::Test {
 protected:
  void SetUp() override { tmp = make_temp_dir("trace"); }
  void TearDown() override { fs::remove_all(tmp); }

  static int run(const fs::path& trace_file, const std::vector<std::string>& marks) {
    std::vector<std::string> argv = {probe(), "trace"};
    argv.insert(argv.end(), marks.begin(), marks.end());
    SpawnOptions options;
    options.env["TAVO_START_TRACE"] = trace_file.string();
    Process p(argv, options);
    return p.wait();
  }

  fs::path tmp;
};

// Each mark is one line: the monotonic clock (the one other programs
// compare with) in microseconds, a blank, the words with line breaks made
// blanks; nothing after the end, and the lines of earlier runs stay.
TEST_F(StartTraceTest, MarksLinesOnTheMonotonicClockUntilTheEnd) {
  const fs::path file = tmp / "trace.txt";
  const long long before = monotonic_micros();
  // The "-" ends the trace, so these four marks leave two lines and the second run adds the third.
  ASSERT_EQ(run(file, {"main", "two\nlines\rhere", "-", "after the end"}), 0);
  ASSERT_EQ(run(file, {"again"}), 0);
  const long long after = monotonic_micros();

  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::string> words = {"main", "two lines here", "again"};
  // Carried from line to line, so times may be equal but may not fall, not even between the two
  // runs.
  long long previous = before;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    long long micros = 0;
    in >> micros;
    // Takes just the one blank after the number; a second one would stay in rest and fail the
    // comparison.
    in.get();
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, words[i]) << lines[i];
    EXPECT_GE(micros, previous) << lines[i];
    EXPECT_LE(micros, after) << lines[i];
    previous = micros;
  }
}

}  // namespace
}  // namespace tavo::desktop::test
