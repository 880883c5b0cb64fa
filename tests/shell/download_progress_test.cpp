// Running downloads as the window shows them: how far, the line that says
// so, and when quitting asks first, as tables.
#include <gtest/gtest.h>

#include <cstdint>

#include "shell/app.h"
#include "shell/download_progress.h"

namespace {

using namespace tavo::shell;

TEST(DownloadProgress, PercentIsRoundedDownAndOnlyWhatIsKnown) {
  const struct {
    std::uint64_t received, expected;
    std::optional<int> percent;
  } rows[] = {
      {0, 0, std::nullopt},       // no size announced
      {5000, 0, std::nullopt},
      {0, 100000, 0},
      {999, 100000, 0},
      {1000, 100000, 1},
      {40000, 100000, 40},
      {99999, 100000, 99},        // not done until all is there
      {100000, 100000, 100},
      {200000, 100000, 100},      // more than announced
      {1, 3, 33},
      {2, 3, 66},
      // Sizes where received * 100 no longer fits in 64 bits.
      {UINT64_MAX / 2, UINT64_MAX, 49},
      {UINT64_MAX - 1, UINT64_MAX, 99},
      {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.received) + " of " + std::to_string(row.expected));
    EXPECT_EQ(download_percent(row.received, row.expected), row.percent);
  }
}

TEST(DownloadProgress, LineFillsNameAndPercentFromTheTexts) {
  Texts texts;
  texts.download_progress = "{name} \u2013 {percent} %";
  texts.download_name = "{name} (Gr\u00f6\u00dfe unbekannt)";
  const struct {
    const char* name;
    std::optional<int> percent;
    const char* line;
  } rows[] = {
      {"bericht.pdf", 40, "bericht.pdf \u2013 40 %"},
      {"bericht.pdf", 0, "bericht.pdf \u2013 0 %"},
      {"bericht.pdf", std::nullopt, "bericht.pdf (Gr\u00f6\u00dfe unbekannt)"},
      // A name that looks like a field is not filled again.
      {"{percent}.csv", 7, "{percent}.csv \u2013 7 %"},
      {"", 100, " \u2013 100 %"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(download_line(texts, row.name, row.percent), row.line);
  }
}

TEST(DownloadProgress, OnlyTheUsersQuitAsksAndOnlyWhileDownloadsRun) {
  const struct {
    QuitCause cause;
    std::size_t running;
    QuitAnswer answer;
  } rows[] = {
      {QuitCause::user, 0, QuitAnswer::go},
      {QuitCause::user, 1, QuitAnswer::ask},
      {QuitCause::user, 3, QuitAnswer::ask},
      {QuitCause::restart, 0, QuitAnswer::go},
      {QuitCause::restart, 1, QuitAnswer::go},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.cause)) + " with " + std::to_string(row.running));
    EXPECT_EQ(before_quit(row.cause, row.running), row.answer);
  }
}

}  // namespace
