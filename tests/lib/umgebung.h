// A private HOME with XDG folders for one test, restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tavo::test {

class TempHome : public testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() /
           ("tavo-home-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    merken("HOME", home.string());
    merken("XDG_CONFIG_HOME", (home / "config").string());
    merken("XDG_STATE_HOME", (home / "state").string());
  }
  void TearDown() override {
    for (auto& [name, wert] : m_alt) {
      if (wert)
        ::setenv(name.c_str(), wert->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(home);
  }
  void merken(const std::string& name, const std::string& wert) {
    const char* alt = ::getenv(name.c_str());
    m_alt.emplace_back(name, alt ? std::optional<std::string>(alt) : std::nullopt);
    ::setenv(name.c_str(), wert.c_str(), 1);
  }

  std::filesystem::path home;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_alt;
};

}  // namespace tavo::test
