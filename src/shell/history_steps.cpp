/*
 * Answers whether a step back or forward is offered, through one test for both directions; loading
 * entries follow the page's state instead.
 */
#include "shell/history_steps.h"

namespace tavo::shell {

bool may_step_to(const StepTarget& target, const std::function<bool(const std::string&)>& may_show) {
  // The order matters: an empty target must not be dereferenced, and calling an empty may_show
  // would throw.
  return target && (!may_show || may_show(*target));
}

bool history_entry_enabled(MenuItem::When when, const HistoryView& history,
                           const std::function<bool(const std::string&)>& may_show) {
  switch (when) {
    case MenuItem::When::always:
      return true;
    case MenuItem::When::can_go_back:
      return may_step_to(history.back, may_show);
    case MenuItem::When::can_go_forward:
      return may_step_to(history.forward, may_show);
    case MenuItem::When::loading:
      return history.page_loading;
  }
  return true;
}

}  // namespace tavo::shell
