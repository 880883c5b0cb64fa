// Replacing a small file whole, so that a crash or a kill at any moment
// leaves either the old or the new content under its name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavo::desktop {

struct ReplaceError {
  // The step that failed, for the caller's own wording.
  enum class Step { create, write, permissions, sync, close, rename };
  Step step;
  // The temporary file, or the folder for `create`, or the target for `rename`.
  std::filesystem::path path;
  int error;  // errno
};

// Writes `content` to a temporary file in the file's folder (named "." +
// the file's name + ".tmp-" + six characters), gives it `mode` less the
// umask, flushes it, renames it over `file` and flushes the folder. The
// writer holds an flock on its temporary file from creation to the rename;
// before it writes, it removes the temporary files of this name that nobody
// holds, which killed writers left behind. The folder must exist. On
// failure the temporary file is removed and `file` is left as it was.
std::optional<ReplaceError> replace_file(const std::filesystem::path& file, std::string_view content,
                                         mode_t mode);

}  // namespace tavo::desktop
