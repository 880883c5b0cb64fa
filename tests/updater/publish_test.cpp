// The publishing tool: what it writes must be what the updater accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "helpers.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/package.h"

namespace updater {
namespace {

using namespace updater::test;

class Publish : public testing::Test {
 protected:
  void SetUp() override { make_app_dir(dir / "build", "1.0.2"); }

  RunResult publish(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{PUBLISH_SCRIPT,  "--app-dir", (dir / "build").string(),
                                  "--key",         test_key().secret_file.string(),
                                  "--version",     "v1.0.2",
                                  "--base-url",    "https://updates.example/desktop/",
                                  "--arch",        "x86_64",
                                  "--out",         (dir / "out").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run(argv);
  }

  TempDir dir;
};

TEST_F(Publish, WritesWhatTheUpdaterInstalls) {
  write_file(dir / "build/lib/libx.so.1", "library");
  fs::create_symlink("libx.so.1", dir / "build/lib/libx.so");
  const std::string notes = "Fehler \"behoben\"\n\tund C:\\Pfad ä";
  auto r = publish({"--notes", notes});
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const fs::path package = dir / "out/tavo-desktop-1.0.2-linux-x86_64.tar.gz";
  ASSERT_TRUE(fs::exists(package));
  const std::string sig_text = read_file(package.string() + ".sig");
  const std::string manifest = read_file(dir / "out/latest.json");
  EXPECT_EQ(nlohmann::json::parse(manifest)["notes"], notes);

  ManifestRules rules{parse_version("1.0.1").value(), platform_keys("linux", "x86_64", "tar")};
  auto found = read_check_answer(200, manifest, rules);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->version, "1.0.2");
  EXPECT_EQ(found.value()->url, "https://updates.example/desktop/tavo-desktop-1.0.2-linux-x86_64.tar.gz");
  EXPECT_EQ(found.value()->signature, sig_text);
  EXPECT_TRUE(found.value()->pub_date.has_value());

  auto key = parse_public_key(test_key().public_base64);
  ASSERT_TRUE(key.ok());
  auto verified = verify_file(key.value(), found.value()->signature, package);
  EXPECT_TRUE(verified.ok()) << verified.error();
  // The signature names the version the manifest announces.
  auto sig = parse_signature(sig_text);
  ASSERT_TRUE(sig.ok());
  auto bound = require_signed_version(sig.value(), found.value()->version);
  EXPECT_TRUE(bound.ok()) << bound.error();

  fs::path installed = dir / "installed/tavo";
  make_app_dir(installed, "1.0.1");
  auto installed_ok = install_package(package, installed, EXECUTABLE);
  ASSERT_TRUE(installed_ok.ok()) << installed_ok.error();
  EXPECT_EQ(snapshot(installed), snapshot(dir / "build"));

  // Nothing else is left in the output folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"latest.json", "tavo-desktop-1.0.2-linux-x86_64.tar.gz",
                                             "tavo-desktop-1.0.2-linux-x86_64.tar.gz.sig"}));
}

TEST_F(Publish, RefusesWhatCouldNotBeInstalled) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& build)> spoil;
    std::vector<std::string> extra;
    const char* message_part;
  };
  const Case cases[] = {
      {"no marker", [](const fs::path& b) { fs::remove(b / ".tavo-app"); }, {}, ".tavo-app"},
      {"no program", [](const fs::path& b) { fs::remove(b / "tavo-desktop"); }, {}, "tavo-desktop"},
      {"program not executable", [](const fs::path& b) { fs::permissions(b / "tavo-desktop", fs::perms(0644)); }, {},
       "not executable"},
      {"fifo in the folder", [](const fs::path& b) { ::mkfifo((b / "pipe").c_str(), 0644); }, {}, "fifo"},
      {"link out of the folder", [](const fs::path& b) { fs::create_symlink("../../etc", b / "share/etc"); }, {},
       "outside"},
      {"absolute link", [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "passwd"); }, {}, "absolute"},
      {"http base URL", nullptr, {"--base-url", "http://updates.example/"}, "https"},
      {"not a semantic version", nullptr, {"--version", "1.0"}, "semantic version"},
      {"leading zero", nullptr, {"--version", "1.02.0"}, "semantic version"},
      {"leading zero in pre-release", nullptr, {"--version", "1.0.2-rc.01"}, "leading zeros"},
      {"no key", nullptr, {"--key", "/nonexistent.key"}, "secret key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "build");
    fs::remove_all(dir / "out");
    make_app_dir(dir / "build", "1.0.2");
    if (c.spoil) c.spoil(dir / "build");
    auto r = publish(c.extra);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find(c.message_part), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out/latest.json"));
  }
}

TEST_F(Publish, KeepsAnEarlierPackageUnlessForced) {
  ASSERT_EQ(publish().exit_code, 0);
  auto again = publish();
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
  EXPECT_EQ(publish({"--force"}).exit_code, 0);
}

}  // namespace
}  // namespace updater
