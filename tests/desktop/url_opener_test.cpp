/*
 * Opens addresses through the probe program and checks what reaches the application registered for
 * their scheme. SetUp registers the probe's record mode as that application in a temporary folder,
 * and open() points the child's environment at it. The handler's JSON file is the only way back to
 * the test, so recorded() polls for it, and it has to be removed before a further address is
 * opened.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "process.h"

namespace tavo::desktop::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A stand-in default application for https and mailto that writes the
// arguments it is started with to a file, in a private set of XDG folders.
class UrlOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    tmp = make_temp_dir("opener");
    fs::create_directories(tmp / "data" / "applications");
    fs::create_directories(tmp / "config");
    fs::create_directories(tmp / "system");
    std::ofstream(tmp / "data" / "applications" / "uri-recorder.desktop")
        << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=URI Recorder\n"
           "Exec=\""
        << probe() << "\" record \"" << record_file().string()
        << "\" %u\n"
           "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n"
           "NoDisplay=true\n";
    std::ofstream(tmp / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                       "x-scheme-handler/https=uri-recorder.desktop\n"
                                                       "x-scheme-handler/mailto=uri-recorder.desktop\n";
  }
  void TearDown() override { fs::remove_all(tmp); }

  fs::path record_file() const { return tmp / "recorded.json"; }

  Process open(const std::string& uri) {
    SpawnOptions options;
    // Both user folders lead into tmp, and both system lists name an empty folder, so that
    // applications installed on the machine don't answer. "local" keeps GIO on its built-in file
    // system code.
    options.env = {{"HOME", tmp.string()},
                   {"XDG_DATA_HOME", (tmp / "data").string()},
                   {"XDG_CONFIG_HOME", (tmp / "config").string()},
                   {"XDG_DATA_DIRS", (tmp / "system").string()},
                   {"XDG_CONFIG_DIRS", (tmp / "system").string()},
                   {"GIO_USE_VFS", "local"}};
    return Process({probe(), "open", uri}, options);
  }

  // The handler runs detached from the opener; wait for its file.
  std::optional<json> recorded() const {
    auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(record_file())) {
        std::ifstream in(record_file());
        // The false turns exceptions off: malformed text gives a discarded value, which equals no
        // expected one.
        return json::parse(in, nullptr, false);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  fs::path tmp;
};

TEST_F(UrlOpenerTest, AddressArrivesAsOneUnchangedArgument) {
  // These characters mean something to a shell or in an Exec line; they have to arrive neither
  // split nor expanded.
  for (const std::string& uri : {
           std::string("https://firma.example.test/pfad mit leer?q=\"zitat\";x='y'&z=$HOME`id`#teil"),
           std::string("mailto:info@example.test?subject=Hallo; Welt&body=\"a b\""),
       }) {
    // A file from the previous address would satisfy recorded() before the new handler has run.
    fs::remove(record_file());
    Process p = open(uri);
    EXPECT_EQ(p.read_line(), "ok") << uri;
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(recorded(), json({uri}));
  }
}

TEST_F(UrlOpenerTest, SchemeWithoutHandlerIsAnError) {
  Process p = open("tel:+49301234567");
  auto line = p.read_line();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("error ")) << *line;
  // "error " has 6 characters, so a longer line carries a reason too.
  EXPECT_GT(line->size(), 6u);
  EXPECT_EQ(p.wait(), 1);
  EXPECT_FALSE(fs::exists(record_file()));
}

}  // namespace
}  // namespace tavo::desktop::test
