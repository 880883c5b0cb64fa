// One running copy per user and application id, without a session bus.
//
// The first copy takes an exclusive flock on <runtime>/<app_id>.lock and
// listens on the Unix socket <runtime>/<app_id>.sock. A later copy fails to
// take the lock, connects, sends its arguments, working folder and the
// launcher's activation token and waits for a one-byte acknowledgement; then
// its caller exits. <runtime> is
// $XDG_RUNTIME_DIR when it is a private folder of this user, else
// /tmp/<app_id>-<uid>, created 0700 and refused when it is not ours.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavo::desktop {

// What a later copy hands over.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
  // The token its launcher gave it to raise a window with ("" without one):
  // where the desktop prevents focus stealing (Wayland), only a window
  // activated with it may take the focus.
  std::string activation_token;

  bool operator==(const SecondLaunch&) const = default;
};

// Called on the guard's listener thread, after the later copy has been
// acknowledged, with what it handed over.
using SecondInstanceCallback = std::function<void(SecondLaunch)>;

// The activation token this process was started with: XDG_ACTIVATION_TOKEN,
// else DESKTOP_STARTUP_ID; "" without one, or when it is no usable token
// (see usable_activation_token). Both are read before any library's start-up
// code runs: GDK takes DESKTOP_STARTUP_ID out of the environment in its own.
// XDG_ACTIVATION_TOKEN is then removed from the environment, so programs this
// one starts do not inherit it.
const std::string& launch_activation_token();

// A token fit to hand on: 1 to 4096 bytes of UTF-8 without control
// characters (launchers make them from names, numbers, host and time).
bool usable_activation_token(std::string_view token);

struct ClaimOptions {
  // The longest a later copy waits for the running copy to take its message
  // and answer (connecting, sending and the acknowledgement together).
  std::chrono::milliseconds answer_timeout{3000};
  // The longest the running copy waits for one message to arrive whole.
  std::chrono::milliseconds read_timeout{2000};
};

// Held by the running copy for as long as it is the instance. Destroying it
// stops the listener, removes the socket and releases the lock. Must not be
// destroyed from inside the callback.
class InstanceGuard {
 public:
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

  const std::filesystem::path& socket_path() const { return m_socket_path; }

 private:
  friend struct InstanceGuardAccess;
  InstanceGuard() = default;

  std::filesystem::path m_socket_path;
  int m_lock_fd = -1;
  int m_listen_fd = -1;
  int m_stop_read = -1;
  int m_stop_write = -1;
  std::thread m_listener;
};

enum class ClaimOutcome {
  primary,      // this copy is the instance; keep the guard alive
  handed_over,  // a running copy took the arguments; exit with status 0 now
  no_answer,    // a copy holds the instance but did not answer in time
  failed,       // the guard could not work (see error); the caller decides
};

struct ClaimResult {
  ClaimOutcome outcome = ClaimOutcome::failed;
  std::unique_ptr<InstanceGuard> guard;  // only with ClaimOutcome::primary
  std::string error;                     // only with ClaimOutcome::failed
};

// Claims the instance for app_id, or hands args, cwd and the launch's
// activation token (launch_activation_token) to the copy that holds it.
// Returns within about options.answer_timeout when a running copy does not
// answer. All descriptors are close-on-exec.
ClaimResult claim(std::string_view app_id, const std::vector<std::string>& args,
                  const std::string& cwd, SecondInstanceCallback on_second_instance,
                  const ClaimOptions& options = {});

namespace detail {

enum class HandOver {
  acknowledged,  // the running copy answered
  refused,       // connected, but the connection closed without an answer
  unreachable,   // nothing listens on the socket (yet)
  timed_out,     // no answer before the deadline
  too_large,     // the message exceeds the size the running copy accepts
};

// The later copy's half of the exchange, on one socket path.
HandOver hand_over(const std::filesystem::path& socket_path, const SecondLaunch& launch,
                   std::chrono::steady_clock::time_point deadline);

// The message on the socket: a four-byte magic, the payload's length, then
// the payload: the working folder, the argument count and the arguments,
// each string preceded by its length; integers are four bytes, little-endian.
// "TVS1" ends there (copies before activation tokens); "TVS2" adds the
// token as one more string. Nothing when the message would be too large
// (SecondLaunch's token must be usable or empty).
std::optional<std::string> encode_message(const SecondLaunch& launch);
// The whole message back, header included; nothing for anything else than
// exactly one well-formed message of either kind (an unknown magic, a length
// that does not fit, bytes left over, an unusable token).
std::optional<SecondLaunch> decode_message(std::string_view message);

}  // namespace detail

}  // namespace tavo::desktop
