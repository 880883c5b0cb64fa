// The fuzz target's invariants (fuzz/url_invariants.h), replayed over its
// seed corpus and the web-platform-tests inputs in every test run, so that
// they are kept without clang and libFuzzer too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "url_invariants.h"

namespace {

TEST(FuzzCorpus, SeedsKeepTheInvariants) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAVO_URL_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++files;
    const auto broken = url_invariants::check_input(data);
    EXPECT_FALSE(broken) << entry.path().filename() << ": " << *broken;
  }
  EXPECT_GT(files, 20);
}

// Each input alone and, where it has one, after its base and a line feed
// (the fuzz target's way of naming a base).
TEST(FuzzCorpus, WptInputsKeepTheInvariants) {
  std::ifstream in(std::string(TAVO_TESTDATA_DIR) + "/urltestdata.json", std::ios::binary);
  const auto data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(data.is_array());
  int inputs = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    std::string text = entry["input"].get<std::string>();
    if (entry.contains("base") && entry["base"].is_string())
      text = entry["base"].get<std::string>() + "\n" + text;
    ++inputs;
    const auto broken = url_invariants::check_input(text);
    EXPECT_FALSE(broken) << *broken;
  }
  EXPECT_EQ(inputs, 866);
}

}  // namespace
