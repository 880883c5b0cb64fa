// The window's document filter, as the engine's content-filter rules: stop
// every top-level document, then let through what matches one of the
// allowed patterns. Frames are not affected.
#pragma once

#include <string>
#include <vector>

namespace tavo::shell {

// The rules as JSON text, from regular expressions in the content-filter
// dialect (no alternation, no counted repetition, case-insensitive).
std::string document_filter_rules(const std::vector<std::string>& allowed);

// The name the compiled filter is kept under: it changes with the rules, so
// a start loads it instead of compiling it again.
std::string filter_identifier(const std::string& label, const std::string& rules);

}  // namespace tavo::shell
