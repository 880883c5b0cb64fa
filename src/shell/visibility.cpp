/*
 * One sign that has outlasted its grace settles the window as unseen; otherwise the earliest
 * pending due time becomes the recheck.
 */
#include "shell/visibility.h"

#include <algorithm>

namespace tavo::shell {

Sight judge_sight(const SightSigns& signs, std::int64_t now) {
  const struct {
    const std::optional<std::int64_t>& since;
    std::int64_t grace;
  } rules[] = {
      {signs.minimised, MINIMISED_GRACE_US},
      {signs.off_screen, OFF_SCREEN_GRACE_US},
      {signs.covered, COVERED_GRACE_US},
      {signs.frame_asked, FRAME_SILENCE_US},
  };
  Sight sight;
  for (const auto& rule : rules) {
    if (!rule.since) continue;
    const std::int64_t due = *rule.since + rule.grace;
    // Inclusive, so a recheck at exactly the due time settles it and a zero grace counts at once.
    if (now >= due) {
      sight.seen = false;
      sight.recheck.reset();
      return sight;
    }
    sight.recheck = sight.recheck ? std::min(*sight.recheck, due) : due;
  }
  return sight;
}

}  // namespace tavo::shell
