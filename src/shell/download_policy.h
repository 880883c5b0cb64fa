// Where a download goes and whether it succeeded, apart from GTK: the
// folder the web view proposes, the search for a name nobody has taken,
// and the outcome of a download that ended without an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavo::shell {

struct DownloadFolder {
  std::filesystem::path path;
  // A folder of the download's own is to be made inside `path` (readable
  // by the user alone) and the download proposed in it.
  bool own_folder = false;
};

// The user's download folder (the desktop's path service: the XDG one, else
// ~/Downloads) when there is one. Without a home folder there is none: the
// download then goes to a folder of its own in the temporary folder, where
// no other user can read it or put a name or a link in its way.
DownloadFolder download_folder(const std::optional<std::filesystem::path>& users_folder,
                               const std::filesystem::path& temporary);

// The web view's proposal in `folder`: the suggested name's last component,
// "download" when it has none (missing, ".", "..").
std::filesystem::path proposed_destination(const std::filesystem::path& folder, std::string_view suggested);

// What reserving a destination (creating it, never opening an existing
// entry) found.
enum class Reservation { reserved, taken, failed };

enum class SearchStep {
  use,        // the destination is the download's
  ask_again,  // ask the handler once more: it looks at the folder as it is now
  cancel,     // no free name: the download is cancelled, nothing overwritten
};

// The search for a free name. The handler names a destination; another
// download or program may take that name before it is reserved, and asked
// again the handler names another. An answer it gave before is taken for
// good (it knows no other), as is an error other than a taken name, and
// the search gives up after MOST_ATTEMPTS names.
class FreeNameSearch {
 public:
  static constexpr std::size_t MOST_ATTEMPTS = 16;

  SearchStep tried(const std::filesystem::path& destination, Reservation result);

 private:
  std::vector<std::filesystem::path> m_taken;
};

// A download the engine ended without an error succeeded unless its body
// is shorter than the answer announced (`announced` 0: not announced). An
// HTTP/1.0 answer that breaks off ends that way.
bool download_succeeded(bool failed, std::uint64_t received, std::uint64_t announced);

}  // namespace tavo::shell
