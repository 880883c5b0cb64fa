/*
 * Picks a download's folder and name and judges its end; only the name search keeps state, the
 * destinations found taken.
 */
#include "shell/download_policy.h"

#include <algorithm>

namespace tavo::shell {

DownloadFolder download_folder(const std::optional<std::filesystem::path>& users_folder,
                               const std::filesystem::path& temporary) {
  // A relative path would depend on the working directory, so it counts as none.
  if (users_folder && users_folder->is_absolute()) return {*users_folder, false};
  return {temporary, true};
}

std::filesystem::path proposed_destination(const std::filesystem::path& folder, std::string_view suggested) {
  // Directories are cut off: "../../a.txt" becomes "a.txt", while "docs/" leaves an empty name and
  // so "download".
  std::filesystem::path name = std::filesystem::path(suggested).filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  return folder / name;
}

SearchStep FreeNameSearch::tried(const std::filesystem::path& destination, Reservation result) {
  switch (result) {
    case Reservation::reserved:
      return SearchStep::use;
    case Reservation::failed:
      return SearchStep::cancel;
    case Reservation::taken:
      break;
  }
  if (std::find(m_taken.begin(), m_taken.end(), destination) != m_taken.end()) return SearchStep::cancel;
  m_taken.push_back(destination);
  // The sixteenth different taken name makes the size 16, no longer below the limit, and cancels.
  return m_taken.size() < MOST_ATTEMPTS ? SearchStep::ask_again : SearchStep::cancel;
}

bool download_succeeded(bool failed, std::uint64_t received, std::uint64_t announced) {
  // Of 1000 bytes announced, 999 fail and 1200 pass.
  return !failed && (announced == 0 || received >= announced);
}

}  // namespace tavo::shell
