// The updater as the app uses it: build one from the configuration, check
// for a newer version, download, verify and install it.
//
//   auto u = updater::Updater::create(config);
//   auto found = updater::check(*u);              // error, nothing, or an update
//   updater::download_and_install(*u, *found.value(), on_chunk, on_done);
//
// Both operations block on the network; call them from worker threads. An
// Updater is immutable and may be shared between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/proxy.h"
#include "updater/result.h"
#include "updater/version.h"

namespace updater {

struct Config {
  // Tried in order until one answers with a 2xx status; each must be an
  // absolute https address after filling the placeholders.
  std::vector<std::string> endpoints;
  // base64 of the minisign public key file.
  std::string public_key;
  // The running program's semantic version.
  std::string current_version;
  std::string target = "linux";
  std::string arch;  // the build's processor, e.g. "x86_64"
  std::string bundle_type = "tar";
  // The installed application folder and the program's file name in it.
  std::filesystem::path app_dir;
  std::string executable;
  // Sent as User-Agent; empty gives "updater/<current_version>".
  std::string user_agent;
  // A check or download that moves fewer than `min_speed` bytes per second
  // for `min_speed_window` is given up, so a stalled or trickling server
  // cannot hang it; a slow line that keeps moving still gets through.
  // Zero bytes turns the check off.
  std::uint32_t min_speed = DEFAULT_MIN_SPEED;
  std::chrono::seconds min_speed_window = DEFAULT_MIN_SPEED_WINDOW;
  // Each manifest request ends after this long at the latest. The package
  // download has no total limit: it may take as long as it keeps moving.
  std::chrono::seconds check_time_limit = DEFAULT_CHECK_TIME_LIMIT;
  // Names the proxies for each request's address (the desktop's settings);
  // without it libcurl's defaults apply. Redirects keep the first
  // address's way.
  ProxyLookup proxy_lookup;
};

class Updater {
 public:
  // Refuses an endpoint that is not https (or not an address at all), a key
  // that is no minisign public key, an unparsable current version, an
  // empty executable name and a time limit or speed window that is not
  // positive.
  static Result<Updater> create(Config config);

  const Config& config() const { return m_config; }
  const std::vector<std::string>& endpoint_urls() const { return m_urls; }
  const ManifestRules& rules() const { return m_rules; }
  const PublicKey& public_key() const { return m_key; }

 private:
  Updater() = default;
  Config m_config;
  std::vector<std::string> m_urls;
  ManifestRules m_rules;
  PublicKey m_key;
};

// "Accept: application/json" to each endpoint in turn. A network failure
// or a status outside 2xx moves on to the next endpoint; the first 2xx
// answer decides. When none answers, the last failure is reported. Its
// kind tells a network or secure-connection failure from a server that
// answered badly (an unsuccessful status, a body that is no manifest).
Result<std::optional<Update>> check(const Updater& updater);

// Called for every received piece of the package: its length and the
// declared Content-Length, if the server sent one.
using ChunkFn = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// Refuses at once, with nothing downloaded, when the application folder has
// no marker (MANAGED_BY_PACKAGE_MANAGER), cannot be changed by this user,
// or another installation holds the lock. Otherwise streams the package
// to a temporary file beside the folder while hashing it, calls
// `on_download_done`, verifies the signature and that it names the
// announced version (require_signed_version), and only then unpacks and
// swaps the folder. On failure the installed folder is unchanged.
Result<void> download_and_install(const Updater& updater, const Update& update, const ChunkFn& on_chunk,
                                  const std::function<void()>& on_download_done);

// The folder of the running executable (from /proc/self/exe).
std::optional<std::filesystem::path> running_app_dir();

}  // namespace updater
