// Shared pieces of the updater tests: temporary folders, running tools,
// minisign keys and signatures made with the real minisign program, tar.gz
// packages built with libarchive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards
// (also where a package made parts of it read-only).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }
  fs::path operator/(std::string_view name) const { return m_path / name; }

 private:
  fs::path m_path;
};

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};
RunResult run(const std::vector<std::string>& argv);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view content, fs::perms mode = fs::perms(0644));
std::string base64(std::string_view bytes);
std::string base64_decode(std::string_view text);

// Every entry below `dir` (relative path → type letter and content or
// link target), to compare folders before and after.
std::vector<std::string> snapshot(const fs::path& dir);
// The same with each entry's permission bits (links have none of their own).
std::vector<std::string> snapshot_with_modes(const fs::path& dir);

// A minisign key pair made with `minisign -G -W`.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string public_base64;  // base64 of the whole public key file
};
// Two distinct key pairs, made once per test program.
const KeyPair& test_key();
const KeyPair& other_key();

// base64 of the .minisig file that `minisign -S` writes for `file`, with
// minisign's own trusted comment unless one is given.
std::string sign(const KeyPair& key, const fs::path& file, bool legacy = false,
                 const std::optional<std::string>& trusted_comment = std::nullopt);
// The trusted comment the publishing tool writes for a package of `version`.
std::string published_comment(std::string_view version);

// A folder the way the app's install step leaves it: the marker, the
// program and a data file.
inline constexpr std::string_view EXECUTABLE = "tavo-desktop";
void make_app_dir(const fs::path& dir, std::string_view version);

struct ArchiveEntry {
  enum class Type { file, directory, symlink, hardlink, char_device, fifo };
  std::string path;
  Type type = Type::file;
  std::string data;  // file content, or link target
  int mode = 0644;
};
void write_tar_gz(const fs::path& out, const std::vector<ArchiveEntry>& entries);

// A tar.gz of an application folder, entries at the archive root.
std::vector<ArchiveEntry> app_entries(std::string_view version);

}  // namespace updater::test
