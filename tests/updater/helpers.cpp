/*
 * Builds the fixtures of the updater tests: scratch folders, child processes, keys, signatures,
 * application trees and packages. Keys and signatures come from running the minisign program
 * through run(), and its files are read back and wrapped in base64. make_app_dir and app_entries
 * describe the same tree, once on disk and once as archive entries for write_tar_gz, and the
 * snapshot functions turn a folder into sorted text lines that can be compared.
 */
#include "helpers.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace updater::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // holds the real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  // Readable for the unprivileged user some tests switch to.
  fs::permissions(m_path, fs::perms(0755));
}

TempDir::~TempDir() {
  // Every call takes the error code, so the destructor does not throw. A folder gets its owner
  // bits back before the iterator steps into it, as a read-only one could be neither listed nor
  // emptied. Links are skipped because changing permissions follows them, perhaps out of this
  // tree.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(m_path, ec);
}

// Runs a program to its end and collects what it prints. argv must hold at least the program name,
// which is looked up in PATH if it has no slash. An exit code of -1 means that the program could
// not be started or was ended by a signal.
RunResult run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams go to the same pipe, so their text arrives in the order it was written.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // A tool that asks for input meets end of file instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pointers borrow from argv, which outlives the call; the list must end with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Failure comes back as the return value, not through errno.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  RunResult result;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  // Output is drained before waitpid, since a child facing a full pipe would block and never exit.
  // The read loop ends when no write end is left open, which is why the parent has closed its own.
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view content, fs::perms mode) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // The mode is set last and explicitly: the umask does not cut it down, and a read-only mode
  // cannot hinder the writing.
  fs::permissions(p, mode);
}

std::string base64(std::string_view bytes) {
  // The length counts a terminating NUL: 3 bytes need 4 characters plus 1, so 5 here and 4 after
  // the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_decode(std::string_view text) {
  // Decoded data is never longer than its text, so this is room enough; len then gives the real
  // size, such as 3 for 4 characters without padding.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64 in a test fixture");
  out.resize(len);
  return out;
}

namespace {

std::vector<std::string> list_tree(const fs::path& dir, bool with_modes) {
  std::vector<std::string> entries;
  // Joining with an empty name adds the final slash: for /tmp/x the prefix is 7 long, and
  // /tmp/x/lib/a becomes lib/a.
  const std::size_t prefix = (dir / "").string().size();  // the iterator's paths all start with it
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().string().substr(prefix);
    // status() follows links and would report the target's mode, so links get none.
    if (with_modes && !it->is_symlink()) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(it->status().permissions()));
      rel = std::string(mode) + " " + rel;
    }
    // Links are tested first because is_directory() follows them and would list a link to a folder
    // as a folder.
    if (it->is_symlink())
      entries.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory())
      entries.push_back(rel + "/");
    else
      entries.push_back(rel + " = " + read_file(it->path()));
  }
  // Directory order is unspecified; sorting lets two lists be compared with ==.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

std::vector<std::string> snapshot(const fs::path& dir) { return list_tree(dir, false); }

std::vector<std::string> snapshot_with_modes(const fs::path& dir) { return list_tree(dir, true); }

namespace {

// Both pairs share one folder, so each call needs its own name. -W makes a key without a password,
// which lets minisign run unattended.
KeyPair make_key(const std::string& name) {
  static TempDir keys;  // lives as long as the test program
  KeyPair k;
  k.public_file = keys / (name + ".pub");
  k.secret_file = keys / (name + ".key");
  auto r = run({MINISIGN_PROGRAM, "-G", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()});
  if (r.exit_code != 0) throw std::runtime_error("minisign -G failed: " + r.output);
  k.public_base64 = base64(read_file(k.public_file));
  return k;
}

}  // namespace

const KeyPair& test_key() {
  // Made on the first call and reused afterwards, so tests that need no key never start minisign.
  static const KeyPair k = make_key("test");
  return k;
}

const KeyPair& other_key() {
  static const KeyPair k = make_key("other");
  return k;
}

std::string sign(const KeyPair& key, const fs::path& file, bool legacy,
                 const std::optional<std::string>& trusted_comment) {
  // The signature is written beside the signed file, read, then removed, so the file's folder
  // gains no extra entry.
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{MINISIGN_PROGRAM, "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                "-x", sig.string()};
  if (legacy) argv.push_back("-l");
  if (trusted_comment) {
    argv.push_back("-t");
    argv.push_back(*trusted_comment);
  }
  auto r = run(argv);
  if (r.exit_code != 0) throw std::runtime_error("minisign -S failed: " + r.output);
  std::string text = read_file(sig);
  fs::remove(sig);
  return base64(text);
}

std::string published_comment(std::string_view version) {
  return "version:" + std::string(version) + "\tfile:pkg.tar.gz\thashed";
}

void make_app_dir(const fs::path& dir, std::string_view version) {
  fs::create_directories(dir);
  write_file(dir / ".tavo-app", "application folder\n");
  // The program is a script that prints its version, so running it tells which tree is installed.
  write_file(dir / EXECUTABLE, "#!/bin/sh\necho " + std::string(version) + "\n", fs::perms(0755));
  write_file(dir / "share" / "version.txt", version);
}

// Same paths and contents as make_app_dir, so an unpacked package can be compared with a folder
// made there.
std::vector<ArchiveEntry> app_entries(std::string_view version) {
  using T = ArchiveEntry::Type;
  return {
      {"./", T::directory, "", 0755},
      {"./.tavo-app", T::file, "application folder\n", 0644},
      {"./" + std::string(EXECUTABLE), T::file, "#!/bin/sh\necho " + std::string(version) + "\n", 0755},
      {"./share/", T::directory, "", 0755},
      {"./share/version.txt", T::file, std::string(version), 0644},
  };
}

// Writes the entries in the given order with their paths unaltered, so a test can also build odd
// packages. Format and filter must be chosen before the archive is opened.
void write_tar_gz(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("cannot write archive: ") + archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    // A fixed time keeps the entries' timestamps the same from run to run.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header stores the size, so it must be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Type::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Type::hardlink:
        // A hard link is a regular entry that names its target and carries no content of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Type::char_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case ArchiveEntry::Type::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    // Only files have content to write; for links, data was already used as the target.
    if (e.type == ArchiveEntry::Type::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace updater::test
