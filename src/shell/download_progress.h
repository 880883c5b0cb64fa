// Running downloads as the window shows them, apart from GTK: how far one
// has come, the line that says so, and whether quitting asks first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavo::shell {

struct Texts;

// Whole percent of `expected` bytes that `received` makes, rounded down and
// never above 100; none while the size is not known (0).
std::optional<int> download_percent(std::uint64_t received, std::uint64_t expected);

// One download's line: `texts.download_progress` with "{name}" and
// "{percent}" filled in, or `texts.download_name` while its size is not
// known. The same line is the row's name for screen readers.
std::string download_line(const Texts& texts, const std::string& name, std::optional<int> percent);

// Why the app is about to end: the user closed the window or chose to quit,
// or the app replaces itself (an update, another company).
enum class QuitCause { user, restart };

enum class QuitAnswer {
  go,   // ends now
  ask,  // asks the user first whether the downloads may be cancelled
};

// Quitting while downloads run cancels them; the user is asked first,
// never when the app replaces itself.
QuitAnswer before_quit(QuitCause cause, std::size_t running_downloads);

}  // namespace tavo::shell
