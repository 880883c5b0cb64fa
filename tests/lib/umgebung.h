// A private HOME with XDG folders for one test, restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <string>

#include "scoped.h"

namespace tavo::test {

// SetUp clears what an earlier run may have left and then points the variables into the new
// folder. TearDown puts the variables back before it deletes the folder, so none is left pointing
// at a removed one.
class TempHome : public testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() /
           ("tavo-home-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    merken("HOME", home.string());
    // This only names the folder: config and state do not exist until something creates them.
    merken("XDG_CONFIG_HOME", (home / "config").string());
    merken("XDG_STATE_HOME", (home / "state").string());
  }
  void TearDown() override {
    while (!m_alt.empty()) m_alt.pop_back();
    std::filesystem::remove_all(home);
  }
  void merken(const std::string& name, const std::string& wert) {
    m_alt.emplace_back(name, wert);
  }

  std::filesystem::path home;

 private:
  std::list<ScopedEnv> m_alt;  // restored newest first
};

}  // namespace tavo::test
