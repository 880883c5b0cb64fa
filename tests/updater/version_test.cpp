#include <gtest/gtest.h>

#include "updater/version.h"

namespace updater {
namespace {

Version v(std::string_view text) {
  auto r = parse_version(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Version{};
}

TEST(VersionPrecedence, FollowsTheOrderOfTheStandard) {
  // Each version is lower than the next one.
  const char* ordered[] = {
      "0.9.99",        "1.0.0-0",      "1.0.0-1",    "1.0.0-2",      "1.0.0-10",       "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",         "1.0.1",        "1.0.2-rc.1", "1.0.2",        "1.9.0",          "1.10.0",
      "2.0.0",         "10.0.0",       "18446744073709551616.0.0",
  };
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      auto expected = i <=> j;
      EXPECT_EQ(compare_precedence(v(ordered[i]), v(ordered[j])), expected)
          << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(VersionPrecedence, IgnoresBuildMetadata) {
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0+zzz"), v("1.0.0")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+build.9"), v("1.0.0-rc.1")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+build.9"), v("1.0.0")), std::strong_ordering::less);
}

TEST(VersionParse, KeepsEveryPart) {
  Version x = v("1.20.300-rc.1.x-y+build.007.sha-5");
  EXPECT_EQ(x.major, "1");
  EXPECT_EQ(x.minor, "20");
  EXPECT_EQ(x.patch, "300");
  EXPECT_EQ(x.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(x.build, (std::vector<std::string>{"build", "007", "sha-5"}));
  EXPECT_EQ(to_string(x), "1.20.300-rc.1.x-y+build.007.sha-5");
}

TEST(VersionParse, RefusesWhatTheGrammarDoesNotAllow) {
  const char* invalid[] = {
      "",          "1",          "1.0",        "1.0.0.0",   "v1.0.0",    " 1.0.0",   "1.0.0 ",
      "01.0.0",    "1.00.0",     "1.0.00",     "-1.0.0",    "1.-1.0",    "a.b.c",    "1..0",
      "1.0.0-",    "1.0.0+",     "1.0.0-01",   "1.0.0-a..b", "1.0.0-a.",  "1.0.0+a..b", "1.0.0-a_b",
      "1.0.0+a+b", "1.0.0-ä",    "1.0.0-rc.1+", "1.0.0-+a",
  };
  for (const char* text : invalid) EXPECT_FALSE(parse_version(text).ok()) << '"' << text << '"';
}

TEST(VersionParse, AcceptsEdgeFormsTheGrammarAllows) {
  const char* valid[] = {"0.0.0", "1.0.0-0", "1.0.0-0a", "1.0.0--", "1.0.0-a-", "1.0.0+01", "1.0.0+-", "1.0.0-00a"};
  for (const char* text : valid) EXPECT_TRUE(parse_version(text).ok()) << text;
}

}  // namespace
}  // namespace updater
