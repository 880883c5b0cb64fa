// Where downloads go and how they end, as tables: the proposed folder and
// name, the search for a free name, and a body shorter than announced.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "shell/download_policy.h"

namespace tavo::shell {

// Failures name the step, not its bytes.
void PrintTo(SearchStep step, std::ostream* out) {
  *out << (step == SearchStep::use ? "use" : step == SearchStep::ask_again ? "ask_again" : "cancel");
}

}  // namespace tavo::shell

namespace {

using namespace tavo::shell;
using std::filesystem::path;

TEST(DownloadPolicy, FolderIsTheUsersElseOneOfItsOwnInTheTemporaryFolder) {
  struct Row {
    std::optional<path> users;
    path folder;
    bool own_folder;
  };
  const Row rows[] = {
      {path("/home/anna/Downloads"), "/home/anna/Downloads", false},
      {path("/home/anna/Herunterladen"), "/home/anna/Herunterladen", false},
      // No home folder: never the shared temporary folder itself.
      {std::nullopt, "/tmp", true},
      // A relative folder would give a relative destination, which the
      // engine never writes.
      {path("Downloads"), "/tmp", true},
      {path(""), "/tmp", true},
  };
  for (const auto& row : rows) {
    const DownloadFolder folder = download_folder(row.users, "/tmp");
    EXPECT_EQ(folder.path, row.folder) << row.users.value_or("(none)");
    EXPECT_EQ(folder.own_folder, row.own_folder) << row.users.value_or("(none)");
  }
}

TEST(DownloadPolicy, ProposalKeepsOnlyTheSuggestedNamesLastComponent) {
  const std::pair<const char*, const char*> rows[] = {
      {"bericht.pdf", "/dl/bericht.pdf"},
      {" Liste 2026.csv ", "/dl/ Liste 2026.csv "},  // the handler trims
      {"", "/dl/download"},
      {".", "/dl/download"},
      {"..", "/dl/download"},
      {"../../etc/passwd", "/dl/passwd"},
      {"/etc/passwd", "/dl/passwd"},
      {"ordner/", "/dl/download"},
      {".profil", "/dl/.profil"},
  };
  for (const auto& [suggested, proposed] : rows)
    EXPECT_EQ(proposed_destination("/dl", suggested), path(proposed)) << '"' << suggested << '"';
}

// One search: the handler's answers in turn (names in the download folder)
// and what was found reserving each, with the step after each.
struct Attempt {
  const char* name;
  Reservation result;
  SearchStep step;
};

TEST(DownloadPolicy, SearchForAFreeName) {
  struct Row {
    const char* what;
    std::vector<Attempt> attempts;
  };
  constexpr auto FREE = Reservation::reserved, TAKEN = Reservation::taken, ERROR = Reservation::failed;
  constexpr auto USE = SearchStep::use, AGAIN = SearchStep::ask_again, CANCEL = SearchStep::cancel;
  const Row rows[] = {
      {"free at once", {{"a.pdf", FREE, USE}}},
      {"taken meanwhile, the next answer is free", {{"a.pdf", TAKEN, AGAIN}, {"a (2).pdf", FREE, USE}}},
      {"taken meanwhile twice", {{"a.pdf", TAKEN, AGAIN}, {"a (2).pdf", TAKEN, AGAIN}, {"a (3).pdf", FREE, USE}}},
      {"the handler knows no other name: given up at its second answer",
       {{"a.pdf", TAKEN, AGAIN}, {"a.pdf", TAKEN, CANCEL}}},
      {"an earlier answer again", {{"a.pdf", TAKEN, AGAIN}, {"a (2).pdf", TAKEN, AGAIN}, {"a.pdf", TAKEN, CANCEL}}},
      {"the folder cannot be written", {{"a.pdf", ERROR, CANCEL}}},
      {"cannot be written after a taken name", {{"a.pdf", TAKEN, AGAIN}, {"a (2).pdf", ERROR, CANCEL}}},
  };
  for (const auto& row : rows) {
    FreeNameSearch search;
    for (std::size_t i = 0; i < row.attempts.size(); ++i) {
      const auto& attempt = row.attempts[i];
      EXPECT_EQ(search.tried(path("/dl") / attempt.name, attempt.result), attempt.step) << row.what << ", answer " << i + 1;
    }
  }
}

TEST(DownloadPolicy, SearchEndsAfterSoManyNewNamesAllTaken) {
  FreeNameSearch search;
  std::size_t attempts = 0;
  SearchStep step = SearchStep::ask_again;
  while (step == SearchStep::ask_again && attempts < 10 * FreeNameSearch::MOST_ATTEMPTS)
    step = search.tried("/dl/a (" + std::to_string(++attempts) + ").pdf", Reservation::taken);
  EXPECT_EQ(step, SearchStep::cancel);
  EXPECT_EQ(attempts, FreeNameSearch::MOST_ATTEMPTS);
}

TEST(DownloadPolicy, ShortBodyIsAFailure) {
  struct Row {
    bool failed;
    std::uint64_t received, announced;
    bool succeeded;
  };
  const Row rows[] = {
      {false, 1000, 1000, true},
      {false, 1000, 0, true},  // size not announced
      {false, 0, 0, true},     // an empty file
      {false, 999, 1000, false},
      {false, 0, 1000, false},
      {false, 1001, 1000, true},  // more than announced: the engine's count is what it wrote
      {true, 1000, 1000, false},
      {true, 0, 0, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(download_succeeded(r.failed, r.received, r.announced), r.succeeded)
        << r.failed << " " << r.received << "/" << r.announced;
}

}  // namespace
