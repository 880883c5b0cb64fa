// Installing a verified package: safe unpacking next to the installed
// application folder, an atomic swap, and the housekeeping around it.
//
// Everything temporary lives in the folder's parent under names that begin
// with ".tavo-update.<folder name>.", so an installation that was killed
// leaves nothing another installation cannot find and remove.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/result.h"

namespace updater {

// The file that marks a folder as an application folder this updater may
// replace. The app's own install step writes it; a copy installed by the
// system's package manager has none.
inline constexpr std::string_view APP_MARKER = ".tavo-app";

// The app's own text for a copy without the marker: shown as is.
inline constexpr std::string_view MANAGED_BY_PACKAGE_MANAGER =
    "Diese Installation wird über die Paketverwaltung des Systems aktualisiert. "
    "Bitte das Update dort einspielen.";

inline constexpr std::string_view INSTALL_ALREADY_RUNNING = "An update is already being installed";

// Names beside the application folder `app_dir`.
struct StagingNames {
  explicit StagingNames(const std::filesystem::path& app_dir);
  std::filesystem::path parent;
  std::string temp_prefix;  // every temporary name starts with it
  std::filesystem::path lock_file;
};

// The checks an archive entry must pass before anything is written. Fed
// entry by entry in archive order; finish() then looks at all symbolic
// links together, since a link may be defined after an entry that
// resolves through it.
class EntryRules {
 public:
  enum class Kind { file, directory, symlink, hardlink, other };

  struct Admitted {
    std::string path;         // relative and clean ("./a//b/" → "a/b"); "" is the root itself
    std::string hard_target;  // for a hard link: the clean path it names
  };

  // `link_target` is the target of a symbolic or hard link as stored.
  Result<Admitted> admit(Kind kind, std::string_view path, std::string_view link_target = {});
  Result<void> finish() const;

 private:
  Result<void> check_symlink(const std::string& path, const std::string& target) const;
  bool through_symlink(const std::vector<std::string>& parts, std::size_t count) const;

  std::set<std::string> m_symlinks;
  std::set<std::string> m_non_dirs;  // files and links a hard link may name
  std::set<std::string> m_seen;
  std::vector<std::pair<std::string, std::string>> m_symlink_targets;
  std::vector<std::string> m_paths;
};

// Unpacks the tar.gz `archive` into `dest`, an existing empty folder.
// Refuses absolute paths, ".." components, links that lead outside
// `dest`, device files, fifos and sockets; set-id bits are dropped.
Result<void> unpack_package(const std::filesystem::path& archive, const std::filesystem::path& dest);

// The marker and, directly inside, the executable (a regular file with the
// owner's execute bit).
Result<void> check_app_folder(const std::filesystem::path& dir, std::string_view executable);

// A folder this updater may replace: it carries the marker. Otherwise the
// error is MANAGED_BY_PACKAGE_MANAGER.
Result<void> require_marker(const std::filesystem::path& app_dir);

// The user may create and rename entries in the parent and change the
// folder itself.
Result<void> require_writable(const std::filesystem::path& app_dir);

// One installation per application folder at a time, across threads and
// processes: an exclusive flock on a lock file beside the folder, taken
// without waiting. Each acquisition opens its own file description, so a
// second attempt in the same process is refused as well.
class InstallLock {
 public:
  static Result<InstallLock> acquire(const std::filesystem::path& app_dir);
  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// Removes what interrupted installations left beside `app_dir`. Call only
// while holding the lock.
void remove_leftovers(const std::filesystem::path& app_dir);

// Unpacks the verified `archive` into a new folder beside `app_dir`,
// checks it, and swaps it with `app_dir` in one atomic exchange; the old
// folder is removed afterwards. On any failure `app_dir` is untouched and
// the new folder is removed. Call only while holding the lock.
Result<void> install_package(const std::filesystem::path& archive,
                             const std::filesystem::path& app_dir, std::string_view executable);

// A temporary file or folder that is removed unless released.
class TempPath {
 public:
  TempPath() = default;
  explicit TempPath(std::filesystem::path p) : m_path(std::move(p)) {}
  TempPath(TempPath&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  TempPath& operator=(TempPath&&) = delete;
  TempPath(const TempPath&) = delete;
  ~TempPath();
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Removes a tree even where the package made folders read-only.
void remove_tree(const std::filesystem::path& p);

}  // namespace updater
