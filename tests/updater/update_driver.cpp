// A bare installer around the updater for the kill tests: checks the
// manifest, then downloads and installs what it offers, and reports each
// step on standard output as soon as it is reached, one word a line:
//   download     the first piece of the package arrived
//   downloaded   the whole package is on disk, verification comes next
//   installed    the new folder is in place
//   error <text> / none   (exit status 1 / 2)
//
//   update_driver MANIFEST_URL PUBLIC_KEY_BASE64 APP_DIR [--stop-when-downloaded]
//
// --stop-when-downloaded stops the process (SIGSTOP) right after it reported
// "downloaded", so a test can kill it exactly between download and
// verification, a window too short to hit by chance.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "updater/updater.h"

namespace {

// Unbuffered: a line must be out before the next step begins.
void say(std::string_view line) {
  std::string text(line);
  text += '\n';
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--stop-when-downloaded") != 0)) {
    say("error usage: update_driver MANIFEST_URL PUBLIC_KEY_BASE64 APP_DIR [--stop-when-downloaded]");
    return 1;
  }
  const bool stop = argc == 5;

  updater::Config config;
  config.endpoints = {argv[1]};
  config.public_key = argv[2];
  config.current_version = "1.0.0";
  config.arch = "x86_64";
  config.app_dir = argv[3];
  config.executable = "tavo-desktop";
  auto u = updater::Updater::create(config);
  if (!u) {
    say("error " + u.error());
    return 1;
  }
  auto found = updater::check(u.value());
  if (!found) {
    say("error " + found.error());
    return 1;
  }
  if (!found.value()) {
    say("none");
    return 2;
  }
  bool first = true;
  auto installed = updater::download_and_install(
      u.value(), *found.value(),
      [&](std::size_t, std::optional<std::uint64_t>) {
        if (first) say("download");
        first = false;
      },
      [&] {
        say("downloaded");
        if (stop) ::raise(SIGSTOP);
      });
  if (!installed) {
    say("error " + installed.error());
    return 1;
  }
  say("installed");
  return 0;
}
