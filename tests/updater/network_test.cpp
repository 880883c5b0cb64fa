// Check, download and installation against a loopback HTTPS server with
// full certificate checks. Runs inside the namespaces of with_test_ca.sh,
// which make a throwaway CA the system's trust store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "helpers.h"
#include "scoped.h"
#include "test_server.h"
#include "updater/updater.h"

namespace updater {
namespace {

using namespace updater::test;
using json = nlohmann::json;

class Network : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CA();
    server = std::make_unique<Server>(served.path(), "server");
    app = install_root / "tavo";
    make_app_dir(app, "1.0.1");
    before = snapshot(app);
  }

  Updater make(std::vector<std::string> endpoints, std::string key = test_key().public_base64,
               const std::function<void(Config&)>& adjust = {}) {
    Config c;
    c.endpoints = std::move(endpoints);
    c.public_key = std::move(key);
    c.current_version = "1.0.1";
    c.arch = "x86_64";
    c.app_dir = app;
    c.executable = std::string(EXECUTABLE);
    if (adjust) adjust(c);
    auto u = Updater::create(c);
    if (!u) throw std::runtime_error(u.error());
    return std::move(u).value();
  }

  // A package of version `version` in the served folder, and the manifest
  // that announces it under "/latest.json". The signature names the version
  // the way the publishing tool does, unless another trusted comment is given.
  std::string publish(std::string_view version, const KeyPair& key, json package_route = json::object(),
                      std::optional<std::string> trusted_comment = std::nullopt) {
    auto entries = app_entries(version);
    // Big enough for several chunks.
    entries.push_back({"./share/payload.bin", ArchiveEntry::Type::file, random_bytes(300000)});
    write_tar_gz(served / "pkg.tar.gz", entries);
    std::string signature =
        sign(key, served / "pkg.tar.gz", false, trusted_comment.value_or(published_comment(version)));
    write_file(served / "latest.json",
               json{{"version", "v" + std::string(version)},
                    {"pub_date", "2024-05-01T12:00:00Z"},
                    {"platforms", {{"linux-x86_64-tar", {{"url", server->url("/pkg.tar.gz")}, {"signature", signature}}}}}}
                   .dump());
    package_route["file"] = "pkg.tar.gz";
    package_route["accept"] = "application/octet-stream";
    server->routes({{"/latest.json", {{"file", "latest.json"}, {"accept", "application/json"}}},
                    {"/pkg.tar.gz", package_route}});
    return signature;
  }

  static std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    unsigned x = 12345;
    for (auto& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    return s;
  }

  // What is beside the app folder after an installation: only the lock file.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_root.path()))
      if (e.path() != app) names.push_back(e.path().filename().string());
    return names;
  }

  struct Progress {
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
    int done = 0;
    bool chunk_after_done = false;
    std::uint64_t bytes() const {
      std::uint64_t sum = 0;
      for (const auto& c : chunks) sum += c.first;
      return sum;
    }
  };
  Result<void> install(const Updater& u, const Update& update, Progress& p) {
    return download_and_install(
        u, update,
        [&](std::size_t n, std::optional<std::uint64_t> total) {
          if (p.done) p.chunk_after_done = true;
          p.chunks.emplace_back(n, total);
        },
        [&] { ++p.done; });
  }

  TempDir served;
  TempDir install_root;
  std::unique_ptr<Server> server;
  fs::path app;
  std::vector<std::string> before;
};

TEST_F(Network, CheckOutcomes) {
  write_file(served / "newer.json", R"({"version":"v1.0.2","url":"https://127.0.0.1/p","signature":"s"})");
  write_file(served / "same.json", R"({"version":"1.0.1","url":"https://127.0.0.1/p","signature":"s"})");
  write_file(served / "html.json", "<html>maintenance</html>");
  const std::string json_only = "application/json";
  server->routes({
      {"/newer", {{"file", "newer.json"}, {"accept", json_only}}},
      {"/same", {{"file", "same.json"}, {"accept", json_only}}},
      {"/html", {{"file", "html.json"}, {"accept", json_only}}},
      {"/empty", {{"status", 204}, {"accept", json_only}}},
      {"/missing", {{"status", 404}, {"file", "newer.json"}}},
      {"/broken", {{"status", 500}}},
      {"/moved", {{"status", 302}, {"location", server->url("/newer")}}},
      {"/to-http", {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(server->port()) + "/newer"}}},
  });
  struct Case {
    const char* path;
    std::optional<std::string> version;  // of the update found
    std::string error = {};              // start of the error text
    ErrorKind kind = ErrorKind::other;   // of the error
  };
  const Case cases[] = {
      {"/newer", "1.0.2"},
      {"/same", std::nullopt},
      {"/empty", std::nullopt},
      {"/moved", "1.0.2"},
      {"/html", std::nullopt, "the update response is not valid JSON", ErrorKind::server_answer},
      {"/missing", std::nullopt, std::string(NO_VALID_RELEASE_JSON), ErrorKind::server_answer},
      {"/broken", std::nullopt, std::string(NO_VALID_RELEASE_JSON), ErrorKind::server_answer},
      {"/to-http", std::nullopt, "request to " + server->url("/to-http") + " failed: ", ErrorKind::server_answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = check(make({server->url(c.path)}));
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_EQ(r.error_kind(), c.kind);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ(r.value().has_value(), c.version.has_value());
      if (c.version) {
        EXPECT_EQ(r.value()->version, *c.version);
      }
    }
  }
  // The plain http address of the refused redirect was never asked for.
  auto log = server->requests();
  EXPECT_EQ(std::count(log.begin(), log.end(), "/newer\tapplication/json\tupdater/1.0.1"), 2);
  EXPECT_EQ(log.size(), std::size(cases) + 1);
}

TEST_F(Network, FillsPlaceholdersIntoTheRequest) {
  server->routes({{"/linux/x86_64/tar/1.0.1.json", {{"status", 204}}}});
  auto r = check(make({server->url("/{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}/{{current_version}}.json")}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().has_value());
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(Network, TriesEndpointsInTurn) {
  write_file(served / "newer.json", R"({"version":"1.0.2","url":"https://127.0.0.1/p","signature":"s"})");
  server->routes({{"/broken", {{"status", 503}}}, {"/newer", {{"file", "newer.json"}}}});
  const std::string nobody_listens = "https://127.0.0.1:1/latest.json";

  auto found = check(make({nobody_listens, server->url("/broken"), server->url("/newer")}));
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->version, "1.0.2");

  // When none answers, the last failure is reported.
  auto failed = check(make({server->url("/broken"), nobody_listens}));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("request to " + nobody_listens + " failed: ")) << failed.error();
  EXPECT_EQ(failed.error_kind(), ErrorKind::network);
  auto failed2 = check(make({nobody_listens, server->url("/broken")}));
  ASSERT_FALSE(failed2.ok());
  EXPECT_EQ(failed2.error(), NO_VALID_RELEASE_JSON);
  EXPECT_EQ(failed2.error_kind(), ErrorKind::server_answer);
}

// The desktop's proxy answers decide the way, also over libcurl's own proxy
// variables; a proxy that cannot be reached gives way to the next answer;
// credentials never reach a message. (A real proxy is in the end-to-end tests.)
TEST_F(Network, TakesTheWayTheProxyLookupNames) {
  server->routes({{"/latest.json", {{"status", 204}}}});
  const std::string endpoint = server->url("/latest.json");
  const std::string nobody = "http://user:secret@127.0.0.1:1";
  // libcurl alone would take this one and fail.
  const tavo::test::ScopedEnv proxy_variable("https_proxy", "http://127.0.0.1:1");
  struct Case {
    const char* what;
    Result<std::vector<std::string>> answers;
    std::string error;  // empty: the check succeeds
  };
  const Case cases[] = {
      {"direct", std::vector<std::string>{"direct://"}, ""},
      {"unreachable proxy, then direct", std::vector<std::string>{nobody, "direct://"}, ""},
      {"only an unreachable proxy", std::vector<std::string>{nobody},
       "request to " + endpoint + " failed: "},
      {"nothing usable", std::vector<std::string>{"ftp://127.0.0.1:21"},
       "request to " + endpoint + " failed: no usable proxy for it"},
      {"no answer", Error{"resolver broke"},
       "request to " + endpoint + " failed: the system's proxy settings give no answer for it (resolver broke)"},
  };
  std::size_t direct_requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    auto u = make({endpoint}, test_key().public_base64, [&](Config& config) {
      config.proxy_lookup = [&](const std::string& url) {
        asked.push_back(url);
        return c.answers;
      };
    });
    auto r = check(u);
    EXPECT_EQ(asked, std::vector<std::string>{endpoint});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
      ++direct_requests;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_EQ(r.error_kind(), ErrorKind::network);
      EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find("user"), std::string::npos) << r.error();
    }
  }
  auto failed = check(make({endpoint}, test_key().public_base64, [&](Config& config) {
    config.proxy_lookup = [&](const std::string&) { return Result<std::vector<std::string>>(std::vector<std::string>{nobody}); };
  }));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().ends_with(" (through proxy http://127.0.0.1:1)")) << failed.error();
  EXPECT_EQ(server->requests().size(), direct_requests);
}

TEST_F(Network, RefusesServersThatFailTheCertificateCheck) {
  TempDir other_root;
  Server untrusted(other_root.path(), "untrusted");
  untrusted.routes({{"/latest.json", {{"status", 204}}}});
  server->routes({{"/latest.json", {{"status", 204}}}});
  const std::string wrong_name = "https://localhost:" + std::to_string(server->port()) + "/latest.json";

  for (const std::string& url : {untrusted.url("/latest.json"), wrong_name}) {
    SCOPED_TRACE(url);
    auto r = check(make({url}));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("request to " + url + " failed: ")) << r.error();
    EXPECT_EQ(r.error_kind(), ErrorKind::secure_connection);
  }
  EXPECT_EQ(untrusted.requests().size(), 0u) << "no request is sent over an unverified connection";
  EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(Network, DownloadsVerifiesAndInstalls) {
  publish("1.0.2", test_key());
  Updater u = make({server->url("/latest.json")});
  auto found = check(u);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->version, "1.0.2");

  Progress p;
  auto r = install(u, *found.value(), p);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto size = fs::file_size(served / "pkg.tar.gz");
  EXPECT_EQ(p.bytes(), size);
  EXPECT_GT(p.chunks.size(), 1u);
  for (const auto& c : p.chunks) EXPECT_EQ(c.second, std::optional<std::uint64_t>(size));
  EXPECT_EQ(p.done, 1);
  EXPECT_FALSE(p.chunk_after_done);

  EXPECT_EQ(read_file(app / "share/version.txt"), "1.0.2");
  EXPECT_EQ(beside(), std::vector<std::string>{".tavo-update.tavo.lock"});
  auto log = server->requests();
  EXPECT_EQ(log.back(), "/pkg.tar.gz\tapplication/octet-stream\tupdater/1.0.1");

  // Installed: the same manifest is no update for the new version.
  Config next = u.config();
  next.current_version = "1.0.2";
  auto again = check(Updater::create(next).value());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again.value().has_value());
}

TEST_F(Network, WithoutDeclaredLengthThereIsNoTotal) {
  publish("1.0.2", test_key(), {{"chunked", true}});
  Updater u = make({server->url("/latest.json")});
  auto found = check(u);
  ASSERT_TRUE(found.ok() && found.value().has_value());
  Progress p;
  auto r = install(u, *found.value(), p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(p.bytes(), fs::file_size(served / "pkg.tar.gz"));
  for (const auto& c : p.chunks) EXPECT_EQ(c.second, std::nullopt);
  EXPECT_EQ(read_file(app / "share/version.txt"), "1.0.2");
}

// The speed check over a short window, so a trickling server fails fast.
void short_speed_window(Config& c) { c.min_speed_window = std::chrono::seconds(2); }

TEST_F(Network, FailedDownloadsChangeNothing) {
  struct Case {
    const char* name;
    json package_route;
    std::string error;  // the text after "request to <package url> failed: ", or the whole text
    bool downloaded;    // the completion callback ran
  };
  publish("1.0.2", test_key());  // the same package every time: its size is known now
  const std::string package_size = std::to_string(fs::file_size(served / "pkg.tar.gz"));
  const Case cases[] = {
      {"status 404", {{"status", 404}}, "Download request failed with status: 404 Not Found", false},
      {"status 503", {{"status", 503}}, "Download request failed with status: 503 Service Unavailable", false},
      {"body shorter than declared", {{"declare", 10000000}},
       "the connection broke off after " + package_size + " of 10000000 bytes", false},
      {"connection broken mid-download", {{"cut", 100000}}, "the connection broke off after ", false},
      {"redirect to http", {{"status", 301}, {"location", "http://127.0.0.1:9/pkg.tar.gz"}},
       "the server redirected to http://127.0.0.1:9/pkg.tar.gz, which is not an https address", false},
      {"one byte a second", {{"rate", 1}}, "the server sent less than 1024 bytes per second for 2 seconds (", false},
      // Only the declared bytes are read; what arrives is not what was signed.
      {"body longer than declared", {{"declare", 1000}}, std::string(SIGNATURE_VERIFICATION_FAILED), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.0.2", test_key(), c.package_route);
    Updater u = make({server->url("/latest.json")}, test_key().public_base64, short_speed_window);
    auto found = check(u);
    ASSERT_TRUE(found.ok() && found.value().has_value());
    Progress p;
    auto r = install(u, *found.value(), p);
    ASSERT_FALSE(r.ok());
    const std::string prefix = "request to " + server->url("/pkg.tar.gz") + " failed: ";
    const std::string& text = r.error();
    EXPECT_TRUE(text.starts_with(c.error) || text.starts_with(prefix + c.error)) << text;
    EXPECT_EQ(p.done, c.downloaded ? 1 : 0);
    EXPECT_EQ(snapshot(app), before);
    EXPECT_EQ(beside(), std::vector<std::string>{".tavo-update.tavo.lock"});
  }
}

TEST_F(Network, ChecksThatTrickleOrNeverEndFail) {
  // A valid manifest padded with blanks to a megabyte: at 8 KiB/s it is fast
  // enough for the speed check but would take two minutes.
  publish("1.0.2", test_key());
  std::string manifest = read_file(served / "latest.json");
  write_file(served / "padded.json", manifest + std::string(1 << 20, ' '));
  server->routes({{"/trickle", {{"file", "latest.json"}, {"rate", 1}}},
                  {"/endless", {{"file", "padded.json"}, {"rate", 8192}}}});
  // Each case shortens the limit it is about and sets the other far away,
  // so a busy machine that is slow to connect cannot make that one fire first.
  constexpr std::chrono::seconds far_away{60};
  struct Case {
    const char* path;
    std::function<void(Config&)> limits;
    std::string error;  // after "request to <url> failed: "
  };
  const Case cases[] = {
      {"/trickle",
       [&](Config& config) {
         short_speed_window(config);
         config.check_time_limit = far_away;
       },
       "the server sent less than 1024 bytes per second for 2 seconds ("},
      {"/endless",
       [&](Config& config) {
         config.min_speed_window = far_away;
         config.check_time_limit = std::chrono::seconds(3);
       },
       "no complete answer within 3 seconds ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = check(make({server->url(c.path)}, test_key().public_base64, c.limits));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("request to " + server->url(c.path) + " failed: " + c.error)) << r.error();
    EXPECT_EQ(r.error_kind(), ErrorKind::network);
  }
  EXPECT_EQ(snapshot(app), before);
}

TEST_F(Network, ADownloadMayTakeLongerThanACheckWhileItKeepsMoving) {
  // The check's limit is ten seconds, which a check of a few hundred bytes
  // keeps also on a machine so busy that a connection takes seconds. At
  // 20 KB/s, well above the minimum speed, the package (some 300 KB) takes
  // fifteen seconds however fast the machine is.
  constexpr std::chrono::seconds limit{10};
  publish("1.0.2", test_key(), {{"rate", 20000}});
  ASSERT_GT(fs::file_size(served / "pkg.tar.gz"), 20000u * 15);
  Updater u = make({server->url("/latest.json")}, test_key().public_base64, [&](Config& c) {
    short_speed_window(c);
    c.check_time_limit = limit;
  });
  auto found = check(u);
  ASSERT_TRUE(found.ok() && found.value().has_value()) << (found.ok() ? "no update" : found.error());
  Progress p;
  const auto start = std::chrono::steady_clock::now();
  auto r = install(u, *found.value(), p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GT(std::chrono::steady_clock::now() - start, limit) << "the download was not slower than the check's limit";
  EXPECT_EQ(read_file(app / "share/version.txt"), "1.0.2");
}

TEST_F(Network, SignatureProblemsAreFoundAfterTheWholeDownload) {
  struct Case {
    const char* name;
    const KeyPair* signer;
    bool tamper;
    std::string_view error;
  };
  const Case cases[] = {
      {"signed with another key", &other_key(), false, SIGNATURE_KEY_MISMATCH},
      {"package changed after signing", &test_key(), true, SIGNATURE_VERIFICATION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.0.2", *c.signer);
    if (c.tamper) {
      std::string content = read_file(served / "pkg.tar.gz");
      content[content.size() / 2] ^= 0x20;
      write_file(served / "pkg.tar.gz", content);
    }
    Updater u = make({server->url("/latest.json")});
    auto found = check(u);
    ASSERT_TRUE(found.ok() && found.value().has_value());
    Progress p;
    auto r = install(u, *found.value(), p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(p.done, 1);
    EXPECT_EQ(p.bytes(), fs::file_size(served / "pkg.tar.gz"));
    EXPECT_EQ(snapshot(app), before);
    EXPECT_EQ(beside(), std::vector<std::string>{".tavo-update.tavo.lock"});
  }
}

// A compromised update host may announce a newer version and serve an older
// package that was really signed: the signature must name the announced
// version, or nothing is installed.
TEST_F(Network, APackageSignedAsAnotherVersionIsRefused) {
  struct Case {
    const char* name;
    std::string comment;  // trusted comment of the package announced as 1.0.3
    std::string error;    // empty: installed
  };
  const Case cases[] = {
      {"older package", published_comment("1.0.0"),
       "The package is signed as version 1.0.0, but the update service announced version 1.0.3"},
      {"other build of the version", published_comment("1.0.3+b7"),
       "The package is signed as version 1.0.3+b7, but the update service announced version 1.0.3"},
      {"not a version", "version:neu\tfile:pkg.tar.gz",
       "The package is signed as version neu, but the update service announced version 1.0.3"},
      {"minisign's own comment, no version", "timestamp:1700000000\tfile:pkg.tar.gz\thashed",
       "The package's signature does not name its version, so it cannot be checked against the "
       "announced version 1.0.3"},
      {"version only as part of another field", "oldversion:1.0.3\tfile:pkg.tar.gz",
       "The package's signature does not name its version, so it cannot be checked against the "
       "announced version 1.0.3"},
      {"the announced version, field not first", "file:pkg.tar.gz\tversion:v1.0.3\thashed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app);
    make_app_dir(app, "1.0.1");
    publish("1.0.3", test_key(), json::object(), c.comment);
    Updater u = make({server->url("/latest.json")});
    auto found = check(u);
    ASSERT_TRUE(found.ok() && found.value().has_value());
    ASSERT_EQ(found.value()->version, "1.0.3");
    Progress p;
    auto r = install(u, *found.value(), p);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(read_file(app / "share/version.txt"), "1.0.3");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(snapshot(app), before);
    }
    EXPECT_EQ(beside(), std::vector<std::string>{".tavo-update.tavo.lock"});
  }
}

}  // namespace
}  // namespace updater
