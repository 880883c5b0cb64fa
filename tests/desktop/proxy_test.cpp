#include <gtest/gtest.h>

#include <fstream>

#include "process.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;

// What GIO's resolver answers, as this machine's modules (GNOME settings,
// libproxy) give it: each case a fresh process with its own environment and
// GSettings key file, so no module or setting is cached between cases.
TEST(SystemProxies, FollowTheDesktopSettingsOrTheEnvironment) {
  const fs::path tmp = make_temp_dir("proxies");
  const std::string manual =
      "[system/proxy]\nmode='manual'\n\n"
      "[system/proxy/https]\nhost='127.0.0.1'\nport=3129\n\n"
      "[system/proxy/http]\nhost='127.0.0.1'\nport=3128\nuse-authentication=true\n"
      "authentication-user='us er'\nauthentication-password='p@ss'\n";
  const std::string socks = "[system/proxy]\nmode='manual'\n\n[system/proxy/socks]\nhost='127.0.0.1'\nport=1080\n";
  struct Case {
    const char* what;
    std::string keyfile;  // GNOME's settings; empty: none written
    bool gnome_session;
    std::map<std::string, std::string> env;
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing set", "", false, {}, "https://tavo.test/x", "direct://\n"},
      {"environment", "", false, {{"https_proxy", "http://127.0.0.1:3128"}}, "https://tavo.test/x",
       "http://127.0.0.1:3128\n"},
      {"environment, credentials", "", false, {{"https_proxy", "http://u:p@127.0.0.1:3128"}},
       "https://tavo.test/x", "http://u:p@127.0.0.1:3128\n"},
      {"http_proxy serves https too", "", false, {{"http_proxy", "http://127.0.0.1:3127"}},
       "https://tavo.test/x", "http://127.0.0.1:3127\n"},
      {"no_proxy names the host", "", false, {{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "tavo.test"}},
       "https://tavo.test/x", "direct://\n"},
      {"no_proxy names another host", "", false,
       {{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "other.test"}}, "https://tavo.test/x",
       "http://127.0.0.1:3128\n"},
      // Outside a GNOME session GNOME's settings do not count.
      {"GNOME settings outside GNOME", manual, false, {}, "https://tavo.test/x", "direct://\n"},
      {"GNOME settings", manual, true, {}, "https://tavo.test/x", "http://127.0.0.1:3129\n"},
      {"GNOME settings, http with credentials", manual, true, {}, "http://tavo.test/x",
       "http://us%20er:p%40ss@127.0.0.1:3128\n"},
      // In a GNOME session its settings alone count, the environment not.
      {"GNOME session, environment only", "", true, {{"https_proxy", "http://127.0.0.1:3128"}},
       "https://tavo.test/x", "direct://\n"},
      {"GNOME settings over the environment", manual, true, {{"https_proxy", "http://127.0.0.1:1"}},
       "https://tavo.test/x", "http://127.0.0.1:3129\n"},
      {"GNOME SOCKS", socks, true, {}, "https://tavo.test/x",
       "socks5://127.0.0.1:1080\nsocks4a://127.0.0.1:1080\nsocks4://127.0.0.1:1080\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path config = tmp / std::to_string(n++);
    fs::create_directories(config / "glib-2.0" / "settings");
    if (!c.keyfile.empty()) std::ofstream(config / "glib-2.0" / "settings" / "keyfile") << c.keyfile;
    SpawnOptions options;
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "NO_PROXY", "ALL_PROXY", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION"})
      options.env[name] = std::nullopt;
    options.env["XDG_CONFIG_HOME"] = config.string();
    options.env["GSETTINGS_BACKEND"] = "keyfile";
    options.env["XDG_CURRENT_DESKTOP"] = c.gnome_session ? std::optional<std::string>("GNOME") : std::nullopt;
    for (const auto& [k, v] : c.env) options.env[k] = v;
    Process p({probe(), "proxies", c.url}, options);
    EXPECT_EQ(p.read_all(), c.expected) << c.what;
    EXPECT_EQ(p.wait(), 0) << c.what;
  }
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tavo::desktop::test
