/*
 * Turns a downloaded tar.gz into the installed application folder. install_package unpacks into a
 * fresh folder beside the old one, checks the result, flushes it to disk and exchanges the two
 * folders in one rename. unpack_package passes the archive's entries one by one through
 * EntryRules, whose record of earlier paths and links decides whether the next one is admitted;
 * finish() repeats the link tests once that record is complete. The lock file, the temporary names
 * and the cleanup share the naming scheme of StagingNames. Take the InstallLock first, then clear
 * leftovers, then install.
 */
#include "updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace updater {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view NAME_PREFIX = ".tavo-update.";

std::string errno_text(int err) { return std::strerror(err); }

// Entry names come from the package; keep control characters out of texts.
std::string shown(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // compare below 0x20 and turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      out += '?';
    else
      out += c;
  }
  return out + "\"";
}

Error unsafe(std::string_view path, std::string_view why) {
  return Error{"The update package is unsafe: the entry " + shown(path) + " " + std::string(why)};
}

// Splits a stored path into clean components; an absolute path or a ".."
// component is an error.
Result<std::vector<std::string>> components(std::string_view stored, std::string_view entry) {
  if (stored.starts_with('/')) return unsafe(entry, "has an absolute path");
  std::vector<std::string> parts;
  // "a//./b/" yields {a, b}: empty pieces and "." are dropped, and the piece after the last slash
  // is handled before the loop ends. "", "." and "./" yield an empty list, so callers test for
  // that before they use size() - 1.
  while (true) {
    auto slash = stored.find('/');
    std::string_view part = stored.substr(0, slash);
    if (part == "..") return unsafe(entry, "contains a \"..\" component");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    stored.remove_prefix(slash + 1);
  }
  return parts;
}

// Joins the first `count` parts: {a, b, c} with 2 gives "a/b", with 0 gives "". `count` must not
// exceed parts.size().
std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The error string is null when libarchive has set no text, and a std::string must not be built
// from null.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// Closes the descriptor at the end of the enclosing block, early returns included. A failed open
// leaves a negative value, which the destructor skips.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// For "/opt/app/" the trailing slash leaves an empty filename, so one parent_path() step gives
// "/opt/app" first. The results are parent "/opt", prefix ".tavo-update.app.tmp-" and lock file
// "/opt/.tavo-update.app.lock". The lock's name does not start with the temporary prefix, so
// remove_leftovers leaves it alone.
StagingNames::StagingNames(const fs::path& app_dir) {
  fs::path dir = app_dir.lexically_normal();
  if (dir.filename().empty()) dir = dir.parent_path();
  parent = dir.parent_path();
  // A relative "app" has an empty parent path, which could not be opened or listed as a folder.
  if (parent.empty()) parent = ".";
  const std::string name = dir.filename().string();
  temp_prefix = std::string(NAME_PREFIX) + name + ".tmp-";
  lock_file = parent / (std::string(NAME_PREFIX) + name + ".lock");
}

// --- entry rules -------------------------------------------------------------

bool EntryRules::through_symlink(const std::vector<std::string>& parts, std::size_t count) const {
  // Tests growing prefixes: {a, b, c} with count 2 looks up "a" and "a/b". Callers pass size() - 1
  // to test just the folders above an entry, and size() to include the last component too.
  for (std::size_t k = 1; k <= count && k <= parts.size(); ++k)
    if (m_symlinks.contains(join(parts, k))) return true;
  return false;
}

Result<void> EntryRules::check_symlink(const std::string& path, const std::string& target) const {
  if (target.empty()) return unsafe(path, "is a link without a target");
  if (target.starts_with('/')) return unsafe(path, "links to an absolute path");
  // Resolve the target by name from the link's folder. A ".." after a
  // component that is itself a link would leave the name-based view, so
  // that is refused rather than guessed.
  std::vector<std::string> stack;
  // The stack starts as the link's folder without the link's own name: "lib/x/l" starts with {lib,
  // x}, and a link at the top level starts empty.
  std::string_view rest = path;
  if (auto slash = rest.rfind('/'); slash != std::string_view::npos) {
    auto parent = components(rest.substr(0, slash), path);
    if (!parent) return std::move(parent).take_error();
    stack = std::move(parent).value();
  }
  std::string_view t = target;
  while (true) {
    auto slash = t.find('/');
    std::string_view part = t.substr(0, slash);
    // With the stack {lib, x}, the target "../../y" pops twice and ends at "y", still inside.
    // "../../../y" meets an empty stack at its third ".." and is refused. The link test has to
    // come before the pop, while the component that ".." would leave is still on the stack.
    if (part == "..") {
      if (stack.empty()) return unsafe(path, "links outside the application folder");
      if (through_symlink(stack, stack.size()))
        return unsafe(path, "links through another link with \"..\"");
      stack.pop_back();
    } else if (!part.empty() && part != ".") {
      stack.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    t.remove_prefix(slash + 1);
  }
  return {};
}

// Checks one entry against those admitted before it and then records it, so entries must come in
// archive order. An error can leave the path in m_seen already; unpack_package gives up at the
// first error and does not reuse the object.
Result<EntryRules::Admitted> EntryRules::admit(Kind kind, std::string_view path,
                                               std::string_view link_target) {
  if (kind == Kind::other) return unsafe(path, "is a device file, fifo or socket");
  auto parts = components(path, path);
  if (!parts) return std::move(parts).take_error();
  // Archives often begin with "./" for the root. It gets an empty path and is not recorded, so
  // repeating it is no duplicate; a file or link that reduces to nothing is refused.
  if (parts->empty()) {
    if (kind == Kind::directory) return Admitted{};
    return unsafe(path, "has no name");
  }
  std::string clean = join(parts.value(), parts->size());
  if (through_symlink(parts.value(), parts->size() - 1))
    return unsafe(path, "lies behind a link");
  // The clean form is compared, so "a/b" and "./a//b/" count as the same entry.
  if (!m_seen.insert(clean).second) return unsafe(path, "appears twice");

  Admitted admitted{clean, {}};
  switch (kind) {
    case Kind::symlink: {
      // At this point the test knows just the links that came earlier. The stored target is kept
      // in m_symlink_targets so that finish() can run the same test against the full set.
      if (auto ok = check_symlink(clean, std::string(link_target)); !ok) return std::move(ok).take_error();
      m_symlinks.insert(clean);
      m_symlink_targets.emplace_back(clean, link_target);
      m_non_dirs.insert(clean);
      break;
    }
    case Kind::hardlink: {
      // Unlike a symbolic link's target, which is relative to the link's folder, a hard link's
      // target is a path from the package root, so it is split by the same function as an entry
      // name.
      auto target = components(link_target, path);
      if (!target) return std::move(target).take_error();
      if (target->empty()) return unsafe(path, "is a hard link without a target");
      if (through_symlink(target.value(), target->size() - 1))
        return unsafe(path, "is a hard link behind a link");
      admitted.hard_target = join(target.value(), target->size());
      if (!m_non_dirs.contains(admitted.hard_target))
        return unsafe(path, "is a hard link to " + shown(link_target) + ", which is not in the package");
      m_non_dirs.insert(clean);
      break;
    }
    case Kind::file:
      m_non_dirs.insert(clean);
      break;
    case Kind::directory:
    case Kind::other:
      break;
  }
  m_paths.push_back(clean);
  return admitted;
}

// Call it after the last admit(). If "a/f" comes first and the link "a" later, admit() accepts
// both, because "a" was not yet a link when "a/f" was tested; the second loop here finds the
// conflict. The first loop does the same for link targets that pass through a link defined later.
Result<void> EntryRules::finish() const {
  for (const auto& [path, target] : m_symlink_targets)
    if (auto ok = check_symlink(path, target); !ok) return ok;
  for (const auto& path : m_paths) {
    auto parts = components(path, path);
    if (parts && through_symlink(parts.value(), parts->size() - 1))
      return unsafe(path, "lies behind a link");
  }
  return {};
}

// --- unpacking ---------------------------------------------------------------

Result<void> unpack_package(const fs::path& archive_file, const fs::path& dest) {
  // The unique_ptrs free both handles on the early returns below; if one allocation fails, its
  // null pointer is not passed to the deleter.
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return Error{"out of memory"};
  // The tar reader is the sole format enabled, so an archive of another format is not recognised
  // and ends in an error.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Every path is checked by EntryRules and made absolute under `dest`, a
  // fresh folder only this process writes to. SECURE_SYMLINKS is left off
  // on purpose: it would also refuse symbolic links in `dest`'s own
  // absolute path, such as a linked home folder. Without EXTRACT_OWNER,
  // EXTRACT_PERM, XATTR and ACL, modes follow the umask and nothing else of
  // the stored metadata applies.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  if (archive_read_open_filename(in.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Error{"The update package cannot be read: " + archive_text(in.get())};

  EntryRules rules;
  while (true) {
    archive_entry* entry = nullptr;
    // The entry belongs to the reader and is valid until the next header is read. libarchive's
    // codes grow more negative with severity, so "below ARCHIVE_WARN" lets warnings pass and stops
    // at ARCHIVE_FAILED and ARCHIVE_FATAL; the same test is used for the writer below.
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return Error{"The update package cannot be read: " + archive_text(in.get())};

    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return Error{"The update package cannot be read: an entry has no name"};
    EntryRules::Kind kind = EntryRules::Kind::other;
    std::string_view target;
    // A hard link is recognised by its link name and not by a file type of its own, so this test
    // must come before the switch.
    if (const char* hard = archive_entry_hardlink(entry)) {
      kind = EntryRules::Kind::hardlink;
      target = hard;
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG: kind = EntryRules::Kind::file; break;
        case AE_IFDIR: kind = EntryRules::Kind::directory; break;
        case AE_IFLNK:
          kind = EntryRules::Kind::symlink;
          target = archive_entry_symlink(entry) ? archive_entry_symlink(entry) : "";
          break;
        default: kind = EntryRules::Kind::other; break;
      }
    }
    auto admitted = rules.admit(kind, name, target);
    if (!admitted) return std::move(admitted).take_error();
    if (admitted->path.empty()) continue;  // the root: `dest` exists already

    // The writer would resolve a relative path against the process's working directory, so the
    // entry path and a hard link's target are both rewritten to lie under `dest`. A symbolic link
    // keeps its stored relative target and so still works after the folder is renamed.
    archive_entry_set_pathname(entry, (dest / admitted->path).c_str());
    if (kind == EntryRules::Kind::hardlink)
      archive_entry_set_hardlink(entry, (dest / admitted->hard_target).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id, no sticky bit

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return Error{"The update could not be unpacked: " + archive_text(out.get())};
    // An empty file is complete once its header is written. Blocks carry their own offset, so the
    // gaps of a sparse file are kept.
    if (archive_entry_size(entry) > 0 && kind == EntryRules::Kind::file) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return Error{"The update could not be unpacked: " + archive_text(out.get())};
      }
      if (rc != ARCHIVE_EOF) return Error{"The update package cannot be read: " + archive_text(in.get())};
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return Error{"The update could not be unpacked: " + archive_text(out.get())};
  }
  // By now the entries are on disk. An error here leaves `dest` filled, and the caller has to
  // discard it, as install_package does through its TempPath.
  if (auto ok = rules.finish(); !ok) return ok;
  // Closing applies what libarchive puts off to the end, such as folder times. It is called
  // explicitly because the deleter would drop the result, and here even a warning counts as
  // failure.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return Error{"The update could not be unpacked: " + archive_text(out.get())};
  return {};
}

// --- folder checks -------------------------------------------------------------

Result<void> check_app_folder(const fs::path& dir, std::string_view executable) {
  struct stat st {};
  // lstat does not follow links, so a marker or program that is itself a symbolic link is refused,
  // even if it points to a regular file.
  if (::lstat((dir / APP_MARKER).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Error{"The update package is not an application folder: it has no " +
                 std::string(APP_MARKER) + " marker"};
  if (::lstat((dir / executable).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return Error{"The update package is not an application folder: the program " +
                 std::string(executable) + " is missing or not executable"};
  return {};
}

Result<void> require_marker(const fs::path& app_dir) {
  struct stat st {};
  if (::lstat((app_dir / APP_MARKER).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Error{std::string(MANAGED_BY_PACKAGE_MANAGER)};
  return {};
}

Result<void> require_writable(const fs::path& app_dir) {
  StagingNames names(app_dir);
  for (const fs::path& dir : {names.parent, app_dir}) {
    // AT_EACCESS asks for the effective user and group, the ones the later calls run under; plain
    // access checks use the real ones. The parent must allow creating and renaming entries, and
    // the old folder's contents are deleted after the swap.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return Error{"The update cannot be installed: the folder " + dir.string() +
                   " cannot be changed by this user (" + errno_text(errno) + ")"};
  }
  return {};
}

// --- lock and housekeeping -------------------------------------------------------

Result<InstallLock> InstallLock::acquire(const fs::path& app_dir) {
  StagingNames names(app_dir);
  // An existing lock file is simply reused. O_CLOEXEC keeps a started program from inheriting the
  // descriptor and holding the lock on, and O_NOFOLLOW makes the open fail if a symbolic link has
  // this name.
  int fd = ::open(names.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Error{"The update cannot be installed: cannot open " + names.lock_file.string() + " (" +
                 errno_text(errno) + ")"};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close() may change errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Error{std::string(INSTALL_ALREADY_RUNNING)};
    return Error{"The update cannot be installed: cannot lock " + names.lock_file.string() + " (" +
                 errno_text(err) + ")"};
  }
  return InstallLock(fd);
}

// The source is left with -1, so its destructor closes nothing and the lock is released just once.
InstallLock::InstallLock(InstallLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InstallLock::~InstallLock() {
  // Closing the only descriptor of this open file releases the lock; the
  // file stays, so no other process can lock a different inode meanwhile.
  if (m_fd >= 0) ::close(m_fd);
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  // A path that does not exist also ends here: remove_all then returns 0 without an error.
  if (fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // Read-only folders from the package: make them writable and retry.
  // The iterator does not follow links, so nothing outside is touched.
  if (fs::is_directory(fs::symlink_status(p, ec)))
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator opens a folder when it advances past it, so the permissions added in the loop
  // body come in time for the descent. is_directory follows links, hence the extra is_symlink
  // test.
  for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(p, ec);
}

TempPath::~TempPath() {
  if (!m_path.empty()) remove_tree(m_path);
}

void remove_leftovers(const fs::path& app_dir) {
  StagingNames names(app_dir);
  std::error_code ec;
  // Paths are collected first because deleting entries during a directory scan leaves open what
  // the scan still returns. A scan that fails midway still has its finds removed.
  std::vector<fs::path> found;
  for (auto it = fs::directory_iterator(names.parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(names.temp_prefix)) found.push_back(it->path());
  }
  for (const auto& p : found) remove_tree(p);
}

// --- installation --------------------------------------------------------------

Result<void> install_package(const fs::path& archive_file, const fs::path& app_dir,
                             std::string_view executable) {
  StagingNames names(app_dir);
  // The exchange works only within one file system, so the new folder is made in the parent and
  // not in the system's temporary folder. mkdtemp replaces the X's in place, which is why it gets
  // the string's own buffer.
  std::string pattern = (names.parent / (names.temp_prefix + "new-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return Error{"The update cannot be installed: cannot create a folder in " + names.parent.string() +
                 " (" + errno_text(errno) + ")"};
  // From here on, an early return removes the new folder with whatever was unpacked.
  TempPath staged{fs::path(pattern)};

  if (auto ok = unpack_package(archive_file, staged.path()); !ok) return ok;
  if (auto ok = check_app_folder(staged.path(), executable); !ok) return ok;

  // mkdtemp made the folder private; the new one keeps the old one's mode.
  struct stat old_st {};
  if (::stat(app_dir.c_str(), &old_st) != 0)
    return Error{"The update cannot be installed: " + app_dir.string() + " (" + errno_text(errno) + ")"};
  if (::chmod(staged.path().c_str(), old_st.st_mode & 07777) != 0)
    return Error{"The update cannot be installed: " + errno_text(errno)};

  // The new files must be on disk before the swap makes them the program.
  {
    // syncfs flushes the whole file system that holds the folder, which covers the unpacked files
    // in one call instead of one fsync per file.
    Fd dir{::open(staged.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || ::syncfs(dir.fd) != 0)
      return Error{"The update cannot be installed: cannot write the new files to disk (" +
                   errno_text(errno) + ")"};
  }

  // Both paths must exist, and there is no moment at which app_dir is missing. EINVAL and ENOSYS
  // are told apart from other errors because they mean that the file system or the kernel lacks
  // the exchange.
  if (::renameat2(AT_FDCWD, staged.path().c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err == EINVAL || err == ENOSYS)
      return Error{"The update cannot be installed: the file system of " + names.parent.string() +
                   " cannot exchange two folders in one step"};
    return Error{"The update cannot be installed: swapping the folders failed (" + errno_text(err) + ")"};
  }
  {
    // Makes the rename itself durable. A failure is ignored because the swap has already happened
    // and the new program is in place.
    Fd parent{::open(names.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (parent.fd >= 0) ::fsync(parent.fd);
  }
  // `staged` now names the old folder; its destructor removes it.
  return {};
}

}  // namespace updater
