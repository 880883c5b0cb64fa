#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/proxy.h"

namespace updater {
namespace {

using K = ProxyKind;

std::string describe(const std::vector<ProxyRoute>& routes) {
  std::string out;
  for (const auto& r : routes) out += "[" + r.url + " | " + r.shown + "]";
  return out;
}

// The answers GIO's resolvers give (seen from the GNOME settings and the
// environment) and what libcurl is told for each.
TEST(ProxyRoutes, TranslatesResolverAnswersForLibcurl) {
  struct Case {
    std::vector<std::string> answers;
    std::vector<ProxyRoute> expected;
  };
  const Case cases[] = {
      {{"direct://"}, {{K::direct, "", "direct"}}},
      {{"DIRECT://"}, {{K::direct, "", "direct"}}},
      {{"http://127.0.0.1:3128"}, {{K::http, "http://127.0.0.1:3128", "http://127.0.0.1:3128"}}},
      // Credentials reach libcurl as given (percent-encoded), never the shown form.
      {{"http://us%20er:p%40ss@proxy.example:3128"},
       {{K::http, "http://us%20er:p%40ss@proxy.example:3128", "http://proxy.example:3128"}}},
      {{"http://user@proxy.example:8080"}, {{K::http, "http://user@proxy.example:8080", "http://proxy.example:8080"}}},
      // libcurl would take 1080 for a proxy without a port; GIO takes the scheme's.
      {{"http://proxy.example"}, {{K::http, "http://proxy.example:80", "http://proxy.example:80"}}},
      {{"http://proxy.example:3128/"}, {{K::http, "http://proxy.example:3128", "http://proxy.example:3128"}}},
      {{"HTTP://Proxy.Example:3128"}, {{K::http, "http://Proxy.Example:3128", "http://Proxy.Example:3128"}}},
      {{"https://proxy.example"}, {{K::https, "https://proxy.example:443", "https://proxy.example:443"}}},
      {{"http://[::1]:3128"}, {{K::http, "http://[::1]:3128", "http://[::1]:3128"}}},
      {{"http://[::1]"}, {{K::http, "http://[::1]:80", "http://[::1]:80"}}},
      // SOCKS: host names are resolved by the proxy (5 and 4a), as GIO does.
      {{"socks5://127.0.0.1:1080"}, {{K::socks5, "socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"}}},
      {{"socks4a://s.example:9050"}, {{K::socks4a, "socks4a://s.example:9050", "socks4a://s.example:9050"}}},
      {{"socks4://s.example"}, {{K::socks4, "socks4://s.example:1080", "socks4://s.example:1080"}}},
      {{"socks://s.example:1081"},
       {{K::socks5, "socks5h://s.example:1081", "socks5h://s.example:1081"},
        {K::socks4a, "socks4a://s.example:1081", "socks4a://s.example:1081"},
        {K::socks4, "socks4://s.example:1081", "socks4://s.example:1081"}}},
      // The GNOME settings' SOCKS answer: three forms of one proxy, in order.
      {{"socks5://127.0.0.1:1080", "socks4a://127.0.0.1:1080", "socks4://127.0.0.1:1080"},
       {{K::socks5, "socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
        {K::socks4a, "socks4a://127.0.0.1:1080", "socks4a://127.0.0.1:1080"},
        {K::socks4, "socks4://127.0.0.1:1080", "socks4://127.0.0.1:1080"}}},
      // A PAC script's list: a proxy, then a direct connection; order kept, repeats dropped.
      {{"http://a.example:3128", "direct://", "http://a.example:3128"},
       {{K::http, "http://a.example:3128", "http://a.example:3128"}, {K::direct, "", "direct"}}},
      // What libcurl cannot use or GIO would not either is left out.
      {{"ftp://proxy.example:21", "direct://"}, {{K::direct, "", "direct"}}},
      {{"http://", "http://:3128", "http://proxy.example:0", "http://proxy.example:65536",
        "http://proxy.example:31x8", "http://pro xy:3128", "http://[::1", "proxy.example:3128", ""},
       {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::string given;
    for (const auto& a : c.answers) given += "'" + a + "' ";
    const auto routes = proxy_routes(c.answers);
    EXPECT_EQ(routes, c.expected) << given << "gave " << describe(routes);
  }
}

TEST(ProxyRoutes, NamesAProxyWithoutItsCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@proxy.example:3128", "http://proxy.example:3128"},
      {"http://us%40er:se%3Acret@proxy.example:3128", "http://proxy.example:3128"},
      {"socks5h://a:b@c:d@proxy.example:1080", "socks5h://proxy.example:1080"},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://proxy.example:3128/a@b", "http://proxy.example:3128/a@b"},
      {"direct://", "direct://"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(without_credentials(given), expected) << given;
}

}  // namespace
}  // namespace updater
