// Whether the window is seen, as a table: which signs hold since when × now
// → seen, and when to judge again.
#include <gtest/gtest.h>

#include "shell/visibility.h"

namespace {

using namespace tavo::shell;

// Far smaller than an hour in these units, so the row covered for an hour starts at a negative
// time, beyond 32 bits as well.
constexpr std::int64_t NOW = 50'000'000;
// Times are in microseconds, 1000 to the millisecond.
constexpr std::int64_t MS = 1000;
constexpr std::nullopt_t NONE = std::nullopt;

// Minimised has no grace, off the screen and covered have 500 ms, an undrawn frame has 1000 ms. A
// grace is over at exactly its length: 499 ms still counts as seen, 500 ms doesn't.
TEST(Sight, EachSignCountsOnceItsGraceIsOver) {
  const struct {
    const char* what;
    // Each sign holds the time since when it has held, or nothing if it doesn't hold. The rows
    // fill them by position: minimised, off the screen, covered, frame asked.
    SightSigns signs;
    bool seen;
    // A point in time, not a delay, and set only while the window is seen with a young sign. With
    // graces ending in 400, 200 and 800 ms, the earliest wins: NOW + 200 ms.
    std::optional<std::int64_t> recheck;
  } rows[] = {
      {"no sign: seen, nothing to wait for", {}, true, NONE},
      {"minimised this moment: at once", {NOW, NONE, NONE, NONE}, false, NONE},
      {"off the screen this moment: not yet", {NONE, NOW, NONE, NONE}, true, NOW + 500 * MS},
      {"off the screen 499 ms: a workspace flick so far", {NONE, NOW - 499 * MS, NONE, NONE}, true, NOW + MS},
      {"off the screen 500 ms", {NONE, NOW - 500 * MS, NONE, NONE}, false, NONE},
      {"covered 200 ms: a passing window so far", {NONE, NONE, NOW - 200 * MS, NONE}, true, NOW + 300 * MS},
      {"covered 500 ms", {NONE, NONE, NOW - 500 * MS, NONE}, false, NONE},
      {"covered an hour", {NONE, NONE, NOW - 3'600'000 * MS, NONE}, false, NONE},
      {"a frame asked 999 ms ago: a slow compositor so far", {NONE, NONE, NONE, NOW - 999 * MS}, true, NOW + MS},
      {"a frame asked a second ago and not drawn", {NONE, NONE, NONE, NOW - 1000 * MS}, false, NONE},
      {"two young signs: judged again when the first grace ends",
       {NONE, NOW - 100 * MS, NOW - 300 * MS, NOW - 200 * MS}, true, NOW + 200 * MS},
      {"a young sign and an old one: the old one decides",
       {NONE, NOW - 10 * MS, NONE, NOW - 5000 * MS}, false, NONE},
      {"the young frame sign does not outvote an old cover",
       {NONE, NONE, NOW - 600 * MS, NOW - 10 * MS}, false, NONE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The time is passed in, so the rows can sit exactly on a boundary without waiting.
    const Sight sight = judge_sight(row.signs, NOW);
    EXPECT_EQ(sight.seen, row.seen);
    EXPECT_EQ(sight.recheck, row.recheck);
  }
}

// The judgement has no memory: once the signs are gone the window is seen
// in the same moment, however long it was hidden.
TEST(Sight, SeenAgainTheMomentNoSignHolds) {
  SightSigns signs;
  // Ten seconds outlast both graces, so either sign alone is enough to hide the window.
  signs.covered = NOW - 10'000 * MS;
  signs.frame_asked = NOW - 10'000 * MS;
  // Stops the test here if the window isn't hidden at first, as the steps below would then prove
  // nothing.
  ASSERT_FALSE(judge_sight(signs, NOW).seen);
  signs.covered.reset();
  EXPECT_FALSE(judge_sight(signs, NOW).seen) << "the frame is still not drawn";
  signs.frame_asked.reset();
  const Sight sight = judge_sight(signs, NOW);
  EXPECT_TRUE(sight.seen);
  EXPECT_EQ(sight.recheck, NONE);
}

}  // namespace
