#include "desktop/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace tavo::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_INFIX = ".tmp-";
constexpr std::size_t TEMP_RANDOM = 6;  // the XXXXXX of mkostemp

std::string temp_prefix(const fs::path& file) {
  return "." + file.filename().string() + std::string(TEMP_INFIX);
}

// A temporary file that nobody holds locked was left by a writer that was
// killed; without this, every killed write would leave one behind for good.
void remove_abandoned(const fs::path& folder, const fs::path& file) {
  const std::string prefix = temp_prefix(file);
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + TEMP_RANDOM || !name.starts_with(prefix)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened = {};
    struct stat now = {};
    // Still the same file under that name: a writer may have renamed it
    // between the open and the lock.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(it->path().c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

// The process's umask without changing it: umask() can only be read by
// setting it, and for that moment other threads would create files with
// the wrong permissions.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::optional<ReplaceError> replace_file(const fs::path& file, std::string_view content, mode_t mode) {
  using Step = ReplaceError::Step;
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  remove_abandoned(folder, file);

  std::string pattern = (folder / (temp_prefix(file) + std::string(TEMP_RANDOM, 'X'))).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return ReplaceError{Step::create, folder, errno};
  const fs::path temp(pattern);
  // Between mkostemp and flock another writer's clean-up could take the
  // file; the rename below then fails and says so. Only one copy of the
  // app writes here, so that does not happen in practice.
  ::flock(fd, LOCK_EX | LOCK_NB);

  auto fail = [&](Step step, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return ReplaceError{step, temp, error};
  };
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Step::write, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode & ~current_umask()) != 0) return fail(Step::permissions, errno);
  if (::fsync(fd) != 0) return fail(Step::sync, errno);
  // The copy keeps the lock (it belongs to the open file, not to the
  // descriptor) through the close, whose error still counts, to the rename.
  const int holder = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (::close(fd) != 0) {
    const int error = errno;
    if (holder >= 0) ::close(holder);
    ::unlink(temp.c_str());
    return ReplaceError{Step::close, temp, error};
  }
  const int renamed = ::rename(temp.c_str(), file.c_str());
  const int error = errno;
  if (holder >= 0) ::close(holder);
  if (renamed != 0) {
    ::unlink(temp.c_str());
    return ReplaceError{Step::rename, file, error};
  }
  // Make the rename itself durable; the new file is in place either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace tavo::desktop
