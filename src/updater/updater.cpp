/*
 * Checks for an update and carries it out. Updater::create validates the configuration once and
 * keeps the expanded endpoint addresses, the version rules and the public key, which the later
 * steps read. check asks the endpoints in order until one gives an answer to judge.
 * download_and_install takes the lock, streams the package into a temporary file while hashing it,
 * verifies the signature and hands the file to install_package. Failures come back as Result
 * errors.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/endpoint.h"
#include "updater/http.h"

namespace updater {
namespace fs = std::filesystem;

namespace {

std::string user_agent(const Config& c) {
  return c.user_agent.empty() ? "updater/" + c.current_version : c.user_agent;
}

// A request with the ways to url that the proxy lookup names, if there is
// one; when it cannot say, the request is not made (a direct connection
// could be one the desktop forbids).
Result<Request> request(const Config& c, std::string url, std::string accept) {
  Request r;
  r.url = std::move(url);
  r.accept = std::move(accept);
  r.user_agent = user_agent(c);
  r.min_speed = c.min_speed;
  r.min_speed_window = c.min_speed_window;
  if (c.proxy_lookup) {
    // r.url is used because `url` has been moved from. The lookup is made per address, so the
    // endpoints and the download may take different proxies.
    auto answers = c.proxy_lookup(r.url);
    if (!answers)
      return Error{"request to " + r.url + " failed: the system's proxy settings give no answer for it (" +
                       answers.error() + ")",
                   ErrorKind::network};
    r.routes = proxy_routes(answers.value());
  }
  return r;
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Configuration mistakes are reported here, before a request is made. The endpoint list may not be
// empty, so check has at least one address to try.
Result<Updater> Updater::create(Config config) {
  if (config.endpoints.empty()) return Error{"no update endpoint is configured"};
  auto current = parse_version(config.current_version);
  if (!current) return Error{"invalid current version \"" + config.current_version + "\": " + current.error()};
  auto key = parse_public_key(config.public_key);
  if (!key) return Error{"invalid update public key: " + key.error()};
  // check_app_folder looks for this name directly inside the folder; a slash would let it name a
  // file somewhere else.
  if (config.executable.empty() || config.executable.find('/') != std::string::npos)
    return Error{"invalid executable name \"" + config.executable + "\""};
  if (config.app_dir.empty()) return Error{"no application folder is configured"};
  // The window is tested only together with a positive minimum speed; without one, a window of
  // zero is accepted.
  if (config.min_speed > 0 && config.min_speed_window.count() <= 0)
    return Error{"invalid update speed window: it must be at least one second"};
  if (config.check_time_limit.count() <= 0)
    return Error{"invalid update check time limit: it must be at least one second"};

  Updater u;
  EndpointValues values{config.current_version, config.target, config.arch, config.bundle_type};
  for (const auto& endpoint : config.endpoints) {
    auto url = expand_endpoint(endpoint, values);
    if (!url) return std::move(url).take_error();
    u.m_urls.push_back(std::move(url).value());
  }
  u.m_rules.current = std::move(current).value();
  u.m_rules.platform_keys = platform_keys(config.target, config.arch, config.bundle_type);
  u.m_key = key.value();
  std::error_code ec;
  // Resolves symbolic links, so that the temporary names lie beside the real folder and the swap
  // exchanges that folder and not a link to it. If this fails, the path stays as configured.
  fs::path dir = fs::weakly_canonical(config.app_dir, ec);
  if (!ec) config.app_dir = dir;
  // Moved last, because the endpoint expansion and platform_keys above still read from it.
  u.m_config = std::move(config);
  return u;
}

Result<std::optional<Update>> check(const Updater& updater) {
  // The paths that go on to the next endpoint overwrite `last`, so if none answers, the caller
  // sees the error of the last one tried and not of the first.
  Error last{std::string(NO_VALID_RELEASE_JSON), ErrorKind::server_answer};
  for (const auto& url : updater.endpoint_urls()) {
    std::string body;
    auto r = request(updater.config(), url, "application/json");
    if (!r) {
      last = std::move(r).take_error();
      continue;
    }
    // Set just for the check. The download in download_and_install gets no such limit, since a
    // large package may rightly take longer; there the minimum speed from the configuration is
    // passed on.
    r->time_limit = updater.config().check_time_limit;
    auto head = http_get(r.value(),
                         [&](const ResponseHead& h, std::span<const std::byte> data) {
                           if (!success(h.status)) return false;  // the body does not matter
                           body.append(reinterpret_cast<const char*>(data.data()), data.size());
                           return true;
                         });
    if (!head) {
      last = std::move(head).take_error();
      continue;
    }
    if (!success(head->status)) {
      last = Error{std::string(NO_VALID_RELEASE_JSON), ErrorKind::server_answer};
      continue;
    }
    // The first successful status decides. An answer that cannot be used ends the check with an
    // error, and later endpoints are not asked; they stand in for failed requests and unsuccessful
    // statuses only.
    auto answer = read_check_answer(head->status, body, updater.rules());
    if (!answer) {
      Error e = std::move(answer).take_error();
      e.kind = ErrorKind::server_answer;
      return e;
    }
    return answer;
  }
  return last;
}

Result<void> download_and_install(const Updater& updater, const Update& update, const ChunkFn& on_chunk,
                                  const std::function<void()>& on_download_done) {
  const Config& config = updater.config();
  // These local checks come before the lock and the network, so a copy that cannot be replaced
  // costs no download.
  if (auto ok = require_marker(config.app_dir); !ok) return ok;
  if (auto ok = require_writable(config.app_dir); !ok) return ok;
  // A signature that cannot even be read makes the download pointless.
  auto signature = parse_signature(update.signature);
  if (!signature) return std::move(signature).take_error();
  if (auto ok = require_https_url(update.url); !ok)
    return Error{"invalid download address \"" + update.url + "\": " + ok.error()};

  // The lock must be held before remove_leftovers, which would otherwise delete the temporary
  // files of an installation still running. It is declared before `package` and so destroyed after
  // it: the temporary file is gone before the lock is released.
  auto lock = InstallLock::acquire(config.app_dir);
  if (!lock) return std::move(lock).take_error();
  remove_leftovers(config.app_dir);
  auto get = request(config, update.url, "application/octet-stream");
  if (!get) return std::move(get).take_error();

  StagingNames names(config.app_dir);
  // The shared prefix lets the next installation's remove_leftovers find this file if the process
  // is killed.
  std::string pattern = (names.parent / (names.temp_prefix + "download-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return Error{"The update cannot be downloaded: cannot create a file in " + names.parent.string() +
                 " (" + std::strerror(errno) + ")"};
  TempPath package{fs::path(pattern)};

  // Fed with the same chunks that go to the file, so the package need not be read again for the
  // signature check.
  Blake2b512 hash;
  std::optional<Error> write_error;
  auto head = http_get(get.value(),
                       [&](const ResponseHead& h, std::span<const std::byte> data) {
                         if (!success(h.status)) return false;
                         // write() may take fewer bytes than offered, so the loop goes on from
                         // `done`; of 100 bytes with 60 written, the next call offers 40. An
                         // interrupted call is repeated.
                         for (std::size_t done = 0; done < data.size();) {
                           ssize_t n = ::write(fd, data.data() + done, data.size() - done);
                           if (n < 0 && errno == EINTR) continue;
                           if (n <= 0) {
                             write_error = Error{"The update cannot be downloaded: writing " +
                                                 pattern + " failed (" + std::strerror(errno) + ")"};
                             return false;
                           }
                           done += static_cast<std::size_t>(n);
                         }
                         hash.update(data);
                         // Reports the size of this chunk, not a running total; the receiver has
                         // to add them up.
                         if (on_chunk) on_chunk(data.size(), h.content_length);
                         return true;
                       });
  // Closed before the results are looked at, so the returns below need not do it. Its result
  // matters because some file systems report a failed write only on close.
  int close_rc = ::close(fd);
  if (!head) return std::move(head).take_error();
  if (!success(head->status))
    return Error{"Download request failed with status: " + status_text(head->status, head->reason)};
  if (write_error) return std::move(*write_error);
  if (close_rc != 0) return Error{"The update cannot be downloaded: " + std::string(std::strerror(errno))};
  // Tells that the transfer is complete, not that the package was accepted: the signature checks
  // come after it.
  if (on_download_done) on_download_done();

  // Both checks must pass before install_package, which is the first step to open the archive.
  if (auto ok = verify_prehashed(updater.public_key(), signature.value(), hash.finish()); !ok) return ok;
  if (auto ok = require_signed_version(signature.value(), update.version); !ok) return ok;
  return install_package(package.path(), config.app_dir, config.executable);
}

// For a program at "/opt/app/tavo" this gives "/opt/app". Ask before installing: the kernel's link
// follows the running program, which the swap moves away with the old folder.
std::optional<fs::path> running_app_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace updater
