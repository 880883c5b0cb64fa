#include "desktop/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>

namespace tavo::desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The message's layout: single_instance.h, encode_message.
constexpr char MAGIC_V1[4] = {'T', 'V', 'S', '1'};  // without a token
constexpr char MAGIC_V2[4] = {'T', 'V', 'S', '2'};  // with one
constexpr std::size_t HEADER_SIZE = 8;
// Above any argument list the kernel passes to a program by default; keeps a
// bad client from making the running copy allocate without bound.
constexpr std::uint32_t MAX_PAYLOAD = 4u << 20;
constexpr std::size_t MAX_TOKEN = 4096;
constexpr unsigned char ACK = 0x06;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(20);

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_u32(const char* in) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// Strict: every length must fit and the payload must be used up exactly.
std::optional<SecondLaunch> decode_payload(std::string_view payload, bool with_token) {
  std::size_t pos = 0;
  auto take_string = [&](std::string& out) {
    if (payload.size() - pos < 4) return false;
    std::uint32_t length = get_u32(payload.data() + pos);
    pos += 4;
    if (payload.size() - pos < length) return false;
    out.assign(payload.substr(pos, length));
    pos += length;
    return true;
  };
  SecondLaunch launch;
  if (!take_string(launch.cwd)) return std::nullopt;
  if (payload.size() - pos < 4) return std::nullopt;
  std::uint32_t count = get_u32(payload.data() + pos);
  pos += 4;
  if (count > (payload.size() - pos) / 4) return std::nullopt;
  launch.args.resize(count);
  for (auto& arg : launch.args) {
    if (!take_string(arg)) return std::nullopt;
  }
  if (with_token && (!take_string(launch.activation_token) || !usable_activation_token(launch.activation_token)))
    return std::nullopt;
  if (pos != payload.size()) return std::nullopt;
  return launch;
}

// The environment's strings of the launch's token, taken before any shared
// library's constructors run (.preinit_array: executables only; the object
// is linked in with launch_activation_token's callers). A plain pointer, so
// no C++ initialisation can come after and clear it; the strings of the
// initial environment stay where they are when a variable is removed.
const char* g_activation_token = nullptr;
const char* g_startup_id = nullptr;

void stash_launch_token(int, char**, char** envp) {
  for (char** e = envp; e && *e; ++e) {
    if (std::strncmp(*e, "XDG_ACTIVATION_TOKEN=", 21) == 0) g_activation_token = *e + 21;
    if (std::strncmp(*e, "DESKTOP_STARTUP_ID=", 19) == 0) g_startup_id = *e + 19;
  }
  // Out of the environment in place (unsetenv does not reach it yet this
  // early); still one thread.
  char** kept = envp;
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, "XDG_ACTIVATION_TOKEN=", 21) != 0) *kept++ = *e;
  if (envp) *kept = nullptr;
}

[[gnu::used, gnu::section(".preinit_array")]] void (*stash_launch_token_entry)(int, char**, char**) =
    stash_launch_token;

int poll_timeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Round up so a short remainder still waits instead of spinning.
  return static_cast<int>(std::min<long long>(left + 1, 60'000));
}

enum class Io { ok, closed, timeout, error };

Io wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, poll_timeout(deadline));
    if (n > 0) return Io::ok;
    if (n == 0) {
      if (Clock::now() >= deadline) return Io::timeout;
      continue;
    }
    if (errno != EINTR) return Io::error;
  }
}

Io send_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Io waited = wait_for(fd, POLLOUT, deadline); waited != Io::ok) return waited;
      continue;
    }
    return Io::error;
  }
  return Io::ok;
}

Io recv_all(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return Io::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Io waited = wait_for(fd, POLLIN, deadline); waited != Io::ok) return waited;
      continue;
    }
    return Io::error;
  }
  return Io::ok;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string errno_text(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + ::strerror(error);
}

// A folder only this user can enter and nobody else can have prepared:
// a real directory (not a link), owned by us, no rights for group or others.
std::optional<std::string> private_folder_problem(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno_text("cannot inspect", path, errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory: " + path.string();
  if (st.st_uid != ::geteuid()) return "owned by another user: " + path.string();
  if ((st.st_mode & 077) != 0) return "open to other users: " + path.string();
  return std::nullopt;
}

struct RuntimeFolder {
  fs::path path;
  std::string error;
};

RuntimeFolder runtime_folder(std::string_view app_id) {
  if (const char* env = ::getenv("XDG_RUNTIME_DIR"); env != nullptr && env[0] == '/') {
    if (!private_folder_problem(env)) return {fs::path(env), {}};
  }
  fs::path fallback = fs::path("/tmp") / (std::string(app_id) + "-" + std::to_string(::geteuid()));
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    return {{}, errno_text("cannot create", fallback, errno)};
  }
  if (auto problem = private_folder_problem(fallback)) return {{}, *problem};
  return {fallback, {}};
}

bool valid_app_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

bool make_address(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  ::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

ClaimResult failure(std::string error) {
  ClaimResult result;
  result.outcome = ClaimOutcome::failed;
  result.error = std::move(error);
  return result;
}

// Reads one message from an accepted connection and acknowledges it. Only
// this user's processes are heard.
std::optional<SecondLaunch> receive(int conn, std::chrono::milliseconds read_timeout) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
    return std::nullopt;
  }
  auto deadline = Clock::now() + read_timeout;
  char header[HEADER_SIZE];
  if (recv_all(conn, header, sizeof header, deadline) != Io::ok) return std::nullopt;
  if (::memcmp(header, MAGIC_V1, sizeof MAGIC_V1) != 0 && ::memcmp(header, MAGIC_V2, sizeof MAGIC_V2) != 0)
    return std::nullopt;
  std::uint32_t size = get_u32(header + 4);
  if (size > MAX_PAYLOAD) return std::nullopt;
  std::string whole(HEADER_SIZE + size, '\0');
  ::memcpy(whole.data(), header, HEADER_SIZE);
  if (recv_all(conn, whole.data() + HEADER_SIZE, size, deadline) != Io::ok) return std::nullopt;
  auto message = detail::decode_message(whole);
  if (!message) return std::nullopt;
  // A copy that gave up waiting is gone; it must not count as handed over.
  if (send_all(conn, reinterpret_cast<const char*>(&ACK), 1, deadline) != Io::ok) return std::nullopt;
  return message;
}

void listen_loop(int listen_fd, int stop_fd, const SecondInstanceCallback& callback,
                 std::chrono::milliseconds read_timeout) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      // Out of descriptors: pause rather than spin on a ready socket.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto message = receive(conn, read_timeout);
    ::close(conn);
    if (!message || !callback) continue;
    try {
      callback(std::move(*message));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "second instance callback failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "second instance callback failed\n");
    }
  }
}

}  // namespace

struct InstanceGuardAccess {
  static ClaimResult become_primary(int lock_fd, const fs::path& socket_path, SecondInstanceCallback callback,
                                    const ClaimOptions& options);
};

// Called with the lock held: whatever socket file is there belongs to a
// copy that has ended, so it is replaced.
ClaimResult InstanceGuardAccess::become_primary(int lock_fd, const fs::path& socket_path,
                                                SecondInstanceCallback callback, const ClaimOptions& options) {
  std::unique_ptr<InstanceGuard> guard(new InstanceGuard);
  guard->m_lock_fd = lock_fd;
  guard->m_socket_path = socket_path;
  sockaddr_un address{};
  make_address(socket_path, address);
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return failure(errno_text("cannot remove stale socket", socket_path, errno));
  }
  guard->m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (guard->m_listen_fd < 0) return failure(errno_text("cannot create socket for", socket_path, errno));
  if (::bind(guard->m_listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure(errno_text("cannot bind", socket_path, errno));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(guard->m_listen_fd, SOMAXCONN) != 0) {
    return failure(errno_text("cannot listen on", socket_path, errno));
  }
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return failure(errno_text("cannot create pipe for", socket_path, errno));
  guard->m_stop_read = stop[0];
  guard->m_stop_write = stop[1];
  try {
    guard->m_listener = std::thread(listen_loop, guard->m_listen_fd, guard->m_stop_read, std::move(callback),
                                    options.read_timeout);
  } catch (const std::system_error& e) {
    return failure(std::string("cannot start listener thread: ") + e.what());
  }
  ClaimResult result;
  result.outcome = ClaimOutcome::primary;
  result.guard = std::move(guard);
  return result;
}

InstanceGuard::~InstanceGuard() {
  if (m_listener.joinable()) {
    if (m_listener.get_id() == std::this_thread::get_id()) {
      // Destroyed from its own callback: the thread still uses the
      // descriptors, so they are left to it and the process.
      m_listener.detach();
      return;
    }
    char byte = 1;
    while (::write(m_stop_write, &byte, 1) < 0 && errno == EINTR) {
    }
    m_listener.join();
  }
  // Still holding the lock, so the socket file is ours to remove.
  if (m_listen_fd >= 0) ::unlink(m_socket_path.c_str());
  close_fd(m_listen_fd);
  close_fd(m_stop_read);
  close_fd(m_stop_write);
  close_fd(m_lock_fd);
}

const std::string& launch_activation_token() {
  static const std::string token = [] {
    for (const char* candidate : {g_activation_token, g_startup_id})
      if (candidate && usable_activation_token(candidate)) return std::string(candidate);
    return std::string();
  }();
  return token;
}

bool usable_activation_token(std::string_view token) {
  if (token.empty() || token.size() > MAX_TOKEN) return false;
  // UTF-8 (no overlong forms, surrogates or values above U+10FFFF), no
  // control characters.
  for (std::size_t i = 0; i < token.size();) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (length == 0 || c > 0xf4 || token.size() - i < length) return false;
    std::uint32_t cp = c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(token[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp < 0xa0))
      return false;
    i += length;
  }
  return true;
}

namespace detail {

std::optional<std::string> encode_message(const SecondLaunch& launch) {
  const bool with_token = !launch.activation_token.empty();
  if (with_token && !usable_activation_token(launch.activation_token)) return std::nullopt;
  std::size_t payload = 8 + launch.cwd.size() + (with_token ? 4 + launch.activation_token.size() : 0);
  for (const auto& arg : launch.args) payload += 4 + arg.size();
  if (payload > MAX_PAYLOAD) return std::nullopt;
  std::string out(with_token ? MAGIC_V2 : MAGIC_V1, 4);
  put_u32(out, static_cast<std::uint32_t>(payload));
  auto put_string = [&out](const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  };
  put_string(launch.cwd);
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) put_string(arg);
  if (with_token) put_string(launch.activation_token);
  return out;
}

std::optional<SecondLaunch> decode_message(std::string_view message) {
  if (message.size() < HEADER_SIZE) return std::nullopt;
  const bool v1 = message.substr(0, 4) == std::string_view(MAGIC_V1, 4);
  const bool v2 = message.substr(0, 4) == std::string_view(MAGIC_V2, 4);
  if (!v1 && !v2) return std::nullopt;
  const std::uint32_t size = get_u32(message.data() + 4);
  if (size > MAX_PAYLOAD || message.size() - HEADER_SIZE != size) return std::nullopt;
  return decode_payload(message.substr(HEADER_SIZE), v2);
}

HandOver hand_over(const fs::path& socket_path, const SecondLaunch& launch, Clock::time_point deadline) {
  auto message = encode_message(launch);
  if (!message) return HandOver::too_large;
  sockaddr_un address{};
  if (!make_address(socket_path, address)) return HandOver::unreachable;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return HandOver::unreachable;
  // On a Unix socket a non-blocking connect completes at once or fails at
  // once (EAGAIN: the backlog is full, as with a frozen running copy).
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return HandOver::unreachable;
  }
  HandOver result;
  Io sent = send_all(fd, message->data(), message->size(), deadline);
  if (sent == Io::timeout) {
    result = HandOver::timed_out;
  } else if (sent != Io::ok) {
    result = HandOver::refused;
  } else {
    char answer = 0;
    Io received = recv_all(fd, &answer, 1, deadline);
    if (received == Io::timeout) {
      result = HandOver::timed_out;
    } else if (received == Io::ok && static_cast<unsigned char>(answer) == ACK) {
      result = HandOver::acknowledged;
    } else {
      result = HandOver::refused;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace detail

ClaimResult claim(std::string_view app_id, const std::vector<std::string>& args, const std::string& cwd,
                  SecondInstanceCallback on_second_instance, const ClaimOptions& options) {
  const SecondLaunch launch{args, cwd, launch_activation_token()};
  if (!valid_app_id(app_id)) return failure("invalid application id: " + std::string(app_id));
  RuntimeFolder runtime = runtime_folder(app_id);
  if (runtime.path.empty()) return failure(runtime.error);
  fs::path lock_path = runtime.path / (std::string(app_id) + ".lock");
  fs::path socket_path = runtime.path / (std::string(app_id) + ".sock");
  sockaddr_un probe{};
  if (!make_address(socket_path, probe)) return failure("socket path too long: " + socket_path.string());

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return failure(errno_text("cannot open", lock_path, errno));

  auto deadline = Clock::now() + options.answer_timeout;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      return InstanceGuardAccess::become_primary(lock_fd, socket_path, std::move(on_second_instance), options);
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      int error = errno;
      ::close(lock_fd);
      return failure(errno_text("cannot lock", lock_path, error));
    }
    // Someone holds the instance. It may not listen yet (just started) or
    // may have died a moment ago (then the next round takes the lock).
    detail::HandOver handed = detail::hand_over(socket_path, launch, deadline);
    if (handed == detail::HandOver::refused && !launch.activation_token.empty()) {
      // A running copy from before tokens (the program was updated under
      // it) refuses the newer kind of message: it still comes forward
      // without the token.
      handed = detail::hand_over(socket_path, {launch.args, launch.cwd, ""}, deadline);
    }
    if (handed == detail::HandOver::unreachable && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::min<Clock::duration>(RETRY_PAUSE, deadline - Clock::now()));
      continue;
    }
    ::close(lock_fd);
    ClaimResult result;
    switch (handed) {
      case detail::HandOver::acknowledged:
        result.outcome = ClaimOutcome::handed_over;
        break;
      case detail::HandOver::too_large:
        return failure("arguments too large to hand over to the running copy");
      case detail::HandOver::refused:
      case detail::HandOver::unreachable:
      case detail::HandOver::timed_out:
        result.outcome = ClaimOutcome::no_answer;
        break;
    }
    return result;
  }
}

}  // namespace tavo::desktop
