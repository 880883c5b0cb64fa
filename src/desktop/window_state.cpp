/*
 * Turns the map of window states into a JSON object keyed by label, and back. Reading is lenient
 * in layers: an unusable file gives an empty map, an unusable entry is skipped while its
 * neighbours stay, and an unusable position costs an entry only its x and y. Writing builds the
 * whole text in memory before replace_file touches the old file, and the step that failed picks
 * the error text.
 */
#include "desktop/window_state.h"

#include <string.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "desktop/atomic_file.h"

namespace tavo::desktop {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A few windows take a few hundred bytes; a larger file is not ours.
constexpr std::uintmax_t MAX_FILE_SIZE = 1u << 20;

// The parser stores 800 as unsigned and -5 as signed, hence two branches; 800.0 is a float and is
// rejected like a string. high must not be negative, because it is cast to unsigned below.
std::optional<int> bounded_int(const json& object, const char* key, int low, int high) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // Compared before the cast: 18446744073709551615 would become -1 and pass as a valid x.
    if (u > static_cast<std::uint64_t>(high)) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

// Absent flags take their default; a flag of the wrong type is damage.
bool read_flag(const json& object, const char* key, bool& flag) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  flag = it->get<bool>();
  return true;
}

// Width 0 or 40000 rejects the entry, and so does a flag such as "maximized": 1.
std::optional<WindowState> parse_state(const json& object) {
  if (!object.is_object()) return std::nullopt;
  WindowState state;
  auto width = bounded_int(object, "width", 1, WINDOW_COORDINATE_LIMIT);
  auto height = bounded_int(object, "height", 1, WINDOW_COORDINATE_LIMIT);
  if (!width || !height) return std::nullopt;
  state.width = *width;
  state.height = *height;
  auto x = bounded_int(object, "x", -WINDOW_COORDINATE_LIMIT, WINDOW_COORDINATE_LIMIT);
  auto y = bounded_int(object, "y", -WINDOW_COORDINATE_LIMIT, WINDOW_COORDINATE_LIMIT);
  // Both or neither: x 10 with a missing y, or with y 40000, leaves the position unset but keeps
  // the size.
  if (x && y) {
    state.x = x;
    state.y = y;
  }
  if (!read_flag(object, "maximized", state.maximized) || !read_flag(object, "visible", state.visible) ||
      !read_flag(object, "decorated", state.decorated) || !read_flag(object, "fullscreen", state.fullscreen)) {
    return std::nullopt;
  }
  return state;
}

std::string errno_text(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + ::strerror(error);
}

}  // namespace

WindowStates load_window_states(const fs::path& file) {
  WindowStates states;
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // A missing file ends here too, through ec.
  if (ec || size > MAX_FILE_SIZE) return states;
  std::ifstream in(file, std::ios::binary);
  if (!in) return states;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without exceptions, malformed text yields a discarded value, which the is_object() test below
  // turns into an empty result.
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return states;
  for (const auto& [label, entry] : document.items()) {
    if (auto state = parse_state(entry)) states.emplace(label, *state);
  }
  return states;
}

// Values are not range-checked here: a state with width 0 is written, then dropped by the next
// load.
std::optional<std::string> save_window_states(const fs::path& file, const WindowStates& states) {
  json document = json::object();
  for (const auto& [label, state] : states) {
    json entry = {{"width", state.width},         {"height", state.height},       {"maximized", state.maximized},
                  {"visible", state.visible},     {"decorated", state.decorated}, {"fullscreen", state.fullscreen}};
    if (state.x && state.y) {
      entry["x"] = *state.x;
      entry["y"] = *state.y;
    }
    document[label] = std::move(entry);
  }
  // Labels are not guaranteed UTF-8; replacing keeps dump() from throwing.
  std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

  // A bare file name has an empty parent path, which stands for the current folder.
  fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "cannot create " + folder.string() + ": " + ec.message();

  // For the user only, as the file has always been.
  const auto error = replace_file(file, text, 0600);
  if (!error) return std::nullopt;
  switch (error->step) {
    case ReplaceError::Step::create:
      return errno_text("cannot create a temporary file in", error->path, error->error);
    case ReplaceError::Step::write:
      return errno_text("cannot write", error->path, error->error);
    case ReplaceError::Step::permissions:
      return errno_text("cannot set the permissions of", error->path, error->error);
    case ReplaceError::Step::sync:
      return errno_text("cannot sync", error->path, error->error);
    case ReplaceError::Step::close:
      return errno_text("cannot close", error->path, error->error);
    case ReplaceError::Step::rename:
      return errno_text("cannot replace", error->path, error->error);
  }
  // Reached only if step holds none of the values above.
  return errno_text("cannot replace", file, error->error);
}

}  // namespace tavo::desktop
