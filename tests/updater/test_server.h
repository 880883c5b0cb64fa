// The loopback HTTPS server of https_server.py, for the tests that run
// inside the namespaces of with_test_ca.sh.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "helpers.h"

namespace updater::test {

// The certificate folder of with_test_ca.sh; null outside its namespaces.
inline const char* tls_dir() { return std::getenv("TAVO_TEST_TLS_DIR"); }

#define REQUIRE_TEST_CA()                                                                   \
  do {                                                                                      \
    if (::updater::test::tls_dir() == nullptr)                                              \
      GTEST_SKIP() << "needs the private namespaces with a test CA: run through "           \
                      "with_test_ca.sh as root (ctest does)";                               \
  } while (0)

// One server process, serving the routes.json in its folder.
class Server {
 public:
  Server(const fs::path& root, const std::string& cert_name) : m_root(root) {
    write_file(root / "routes.json", "{}");
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    std::string dir = tls_dir();
    std::string cert = dir + "/" + cert_name + ".pem", key = dir + "/" + cert_name + ".key";
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execlp(PYTHON_PROGRAM, PYTHON_PROGRAM, HTTPS_SERVER_SCRIPT, root.c_str(), cert.c_str(), key.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) throw std::runtime_error("the test server did not start");
  }
  ~Server() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path); }
  int port() const { return m_port; }
  void routes(const nlohmann::json& r) const { write_file(m_root / "routes.json", r.dump()); }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::string log = read_file(m_root / "requests.log");
    for (std::size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(log.substr(start, nl - start));
    return lines;
  }

 private:
  fs::path m_root;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace updater::test
