// Steps back and forward through the window's history, apart from GTK. A
// step is offered only towards a page the window may show: the keys, the
// mouse's buttons and the menu's entries follow the same answer, so an
// entry is never enabled for a step that would do nothing. The gate then
// judges the step itself as it judges every navigation.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"

namespace tavo::shell {

// The address of the history entry a step would go to; none when there is
// no entry that way.
using StepTarget = std::optional<std::string>;

// Whether a step to `target` is taken (without `may_show`, every entry).
bool may_step_to(const StepTarget& target, const std::function<bool(const std::string&)>& may_show);

struct HistoryView {
  StepTarget back;
  StepTarget forward;
  bool page_loading = false;
};

// Whether a menu entry shown while it is `when` is enabled (not greyed).
bool history_entry_enabled(MenuItem::When when, const HistoryView& history,
                           const std::function<bool(const std::string&)>& may_show);

}  // namespace tavo::shell
