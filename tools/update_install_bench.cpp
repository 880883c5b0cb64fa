// Benchmark, not a test: verifies and installs a large update package and
// reports time and peak memory, next to `minisign -V` on the same file.
//
//   update_install_bench [size in MB, default 200] [work folder, default $TMPDIR]
//
// Needs tar, gzip and minisign. Peak memory is the growth of the process's
// high-water mark (VmHWM, reset through /proc/self/clear_refs before each
// step) over its resident size when the step starts.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "updater/minisign.h"
#include "updater/package.h"

// Builds a throwaway app folder, packs and signs it with a fresh key pair, then measures three
// steps in turn: the external minisign check, the updater's own verification and the install over
// a small existing app. A Step object brackets each measurement. It notes the clock and resident
// size when constructed, and its getters must be read right after the measured call. Everything
// lives in one temporary folder that is removed at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a tool with its standard output discarded.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers refer to argv's strings, which outlive the spawn; the array must end in a null
  // pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads one number from a "Name:   value kB" line. The +1 skips the colon, and stol skips the
// blanks and stops at the unit, so "VmRSS:    5120 kB" gives 5120. Gives -1 if no line starts with
// the field.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size() + 1));
  return -1;
}

struct Step {
  // Members initialise in this order, before the constructor body, so the baseline is read just
  // before the peak is reset.
  Clock::time_point start = Clock::now();
  long rss_at_start = status_kib("VmRSS");
  // Writing 5 sets the peak back to the current resident size; without it, an earlier step's
  // higher peak would be counted here. The temporary stream closes at the end of the statement, so
  // the write is done before the step begins.
  Step() { std::ofstream("/proc/self/clear_refs") << "5"; }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
  long peak_growth_kib() const { return status_kib("VmHWM") - rss_at_start; }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast keeps bytes above 127 from sign-extending into the upper bits.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    // Missing input bytes become padding: the single byte "M" (0x4D) gives indexes 19 and 16, so
    // "TQ==".
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

void write_app(const fs::path& dir, std::size_t payload_bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / ".tavo-app") << "application folder\n";
  std::ofstream(dir / "tavo-desktop") << "#!/bin/sh\n";
  fs::permissions(dir / "tavo-desktop", fs::perms(0755));
  // Incompressible, so the package is as large as asked for.
  std::ofstream out(dir / "payload.bin", std::ios::binary);
  // A fixed seed gives the same payload on every run.
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::size_t written = 0; written < payload_bytes;) {
    for (auto& w : block) w = random();
    // A block is 65536 words of 8 bytes, 512 KiB, so 200 MB takes 400 writes; the last write is
    // cut to what remains.
    std::size_t n = std::min(payload_bytes - written, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::string pattern = (base / "update-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const fs::path build = work / "build", app = work / "installed" / "tavo", package = work / "package.tar.gz";

  std::printf("preparing a %zu MB package in %s\n", megabytes, work.c_str());
  write_app(build, megabytes << 20);
  write_app(app, 1024);
  // Packing from inside build with "." keeps the build folder's own name out of the archive paths.
  int rc = run({"sh", "-c", "tar -C '" + build.string() + "' -cf - . | gzip -1 > '" + package.string() + "'"});
  // -W creates a key without a password, so nothing prompts during the run. The |= keeps an
  // earlier nonzero result.
  rc |= run({"minisign", "-G", "-W", "-p", (work / "k.pub").string(), "-s", (work / "k.key").string()});
  rc |= run({"minisign", "-S", "-s", (work / "k.key").string(), "-m", package.string()});
  if (rc != 0) {
    std::fprintf(stderr, "preparing failed (tar, gzip and minisign are needed)\n");
    fs::remove_all(work);
    return 1;
  }
  // Signing left the .minisig next to the package. The updater is given the whole signature and
  // key files, comment lines included, wrapped in base64.
  const std::string signature = base64(read_file(package.string() + ".minisig"));
  auto key = updater::parse_public_key(base64(read_file(work / "k.pub")));
  std::printf("package: %.1f MB\n", static_cast<double>(fs::file_size(package)) / (1 << 20));

  // Only time is taken here: minisign runs as a child process, whose memory does not count in this
  // process's peak.
  Step minisign_step;
  rc = run({"minisign", "-V", "-q", "-p", (work / "k.pub").string(), "-m", package.string()});
  double minisign_seconds = minisign_step.seconds();

  Step verify_step;
  auto verified = updater::verify_file(key.value(), signature, package);
  double verify_seconds = verify_step.seconds();
  long verify_peak = verify_step.peak_growth_kib();

  Step install_step;
  auto installed = updater::install_package(package, app, "tavo-desktop");
  double install_seconds = install_step.seconds();
  long install_peak = install_step.peak_growth_kib();

  std::printf("minisign -V:        %7.2f s (exit %d)\n", minisign_seconds, rc);
  std::printf("updater verify:     %7.2f s, peak RSS growth %ld KiB (%s)\n", verify_seconds, verify_peak,
              verified ? "ok" : verified.error().c_str());
  std::printf("unpack + swap:      %7.2f s, peak RSS growth %ld KiB (%s)\n", install_seconds, install_peak,
              installed ? "ok" : installed.error().c_str());
  fs::remove_all(work);
  // rc now holds the result of minisign -V, so the exit code is 0 only if all three measured steps
  // succeeded.
  return verified && installed && rc == 0 ? 0 : 1;
}
