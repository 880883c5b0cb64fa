#include <gtest/gtest.h>

#include "helpers.h"
#include "updater/updater.h"

namespace updater {
namespace {

using namespace updater::test;

Config good_config() {
  Config c;
  c.endpoints = {"https://updates.example/{{target}}-{{arch}}/latest.json?v={{current_version}}"};
  c.public_key = base64(read_file(DEMO_PUBLIC_KEY_FILE));
  c.current_version = "1.0.1";
  c.arch = "x86_64";
  c.app_dir = "/opt/tavo";
  c.executable = "tavo-desktop";
  return c;
}

TEST(UpdaterCreate, PreparesEndpointsAndRules) {
  auto u = Updater::create(good_config());
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->endpoint_urls(),
            std::vector<std::string>{"https://updates.example/linux-x86_64/latest.json?v=1.0.1"});
  EXPECT_EQ(u->rules().platform_keys, (std::vector<std::string>{"linux-x86_64-tar", "linux-x86_64"}));
  EXPECT_EQ(to_string(u->rules().current), "1.0.1");
}

TEST(UpdaterCreate, RefusesABadConfiguration) {
  struct Case {
    const char* name;
    void (*spoil)(Config&);
    const char* message_start;
  };
  const Case cases[] = {
      {"plain http endpoint", [](Config& c) { c.endpoints = {"http://updates.example/latest.json"}; },
       "invalid update endpoint \"http://updates.example/latest.json\": only https"},
      {"one bad endpoint among good ones",
       [](Config& c) { c.endpoints.push_back("ftp://updates.example/latest.json"); }, "invalid update endpoint"},
      {"relative endpoint", [](Config& c) { c.endpoints = {"/desktop/latest.json"}; }, "invalid update endpoint"},
      {"no endpoint", [](Config& c) { c.endpoints.clear(); }, "no update endpoint"},
      {"key not base64", [](Config& c) { c.public_key = "RWRW2Keu3iLI9eFD?"; }, "invalid update public key"},
      {"key line only", [](Config& c) { c.public_key = base64("RWRW2Keu3iLI9eFDecuOASbXgLvrIR0Ov5aOZg60JkX5uKMA/fanZUvP"); },
       "invalid update public key"},
      {"version with v", [](Config& c) { c.current_version = "v1.0.1"; }, "invalid current version"},
      {"no executable", [](Config& c) { c.executable.clear(); }, "invalid executable name"},
      {"executable with a path", [](Config& c) { c.executable = "bin/tavo-desktop"; }, "invalid executable name"},
      {"no application folder", [](Config& c) { c.app_dir.clear(); }, "no application folder"},
      {"speed window of zero", [](Config& c) { c.min_speed_window = std::chrono::seconds(0); },
       "invalid update speed window"},
      {"negative check time limit", [](Config& c) { c.check_time_limit = std::chrono::seconds(-1); },
       "invalid update check time limit"},
      {"check time limit of zero", [](Config& c) { c.check_time_limit = std::chrono::seconds(0); },
       "invalid update check time limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = good_config();
    c.spoil(config);
    auto u = Updater::create(config);
    ASSERT_FALSE(u.ok());
    EXPECT_TRUE(u.error().starts_with(c.message_start)) << u.error();
  }
}

TEST(UpdaterCreate, TheSpeedCheckCanBeTurnedOff) {
  Config c = good_config();
  c.min_speed = 0;
  c.min_speed_window = std::chrono::seconds(0);
  auto u = Updater::create(c);
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->config().min_speed, 0u);
}

TEST(UpdaterDownload, RefusesAnUnreadableSignatureBeforeDownloading) {
  TempDir dir;
  make_app_dir(dir / "tavo", "1.0.1");
  Config c = good_config();
  c.app_dir = dir / "tavo";
  c.endpoints = {"https://127.0.0.1:9/latest.json"};
  auto u = Updater::create(c);
  ASSERT_TRUE(u.ok()) << u.error();
  bool called = false;
  auto r = download_and_install(u.value(), Update{"1.0.2", "https://127.0.0.1:9/p.tar.gz", "%%%", {}, {}},
                                [&](std::size_t, std::optional<std::uint64_t>) { called = true; },
                                [&] { called = true; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), SIGNATURE_NOT_BASE64);
  EXPECT_FALSE(called);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(UpdaterRunning, FindsTheFolderOfThisProgram) {
  auto dir = running_app_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::exists(*dir / "tavo_updater_tests"));
}

}  // namespace
}  // namespace updater
