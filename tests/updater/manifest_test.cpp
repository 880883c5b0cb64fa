#include <gtest/gtest.h>

#include "updater/manifest.h"

namespace updater {
namespace {

ManifestRules rules() {
  ManifestRules r;
  r.current = parse_version("1.0.1").value();
  r.platform_keys = platform_keys("linux", "x86_64", "tar");
  return r;
}

constexpr std::string_view PLATFORM_MISSING =
    "the platform `linux-x86_64-tar` and its fallback `linux-x86_64` were not found in the response's "
    "`platforms` object";

TEST(Manifest, PlatformKeysTryTheBundleTypeFirst) {
  EXPECT_EQ(platform_keys("linux", "x86_64", "tar"),
            (std::vector<std::string>{"linux-x86_64-tar", "linux-x86_64"}));
}

struct Expect {
  enum { nothing, update, error, error_prefix } kind;
  std::string text;  // the error, or the update's url
  std::string version = {};
  std::string signature = {};
};

struct Case {
  const char* name;
  long status;
  const char* body;
  Expect expect;
};

TEST(Manifest, ReadsTheCheckAnswer) {
  const Case cases[] = {
      // Status first.
      {"204 means nothing newer, whatever the body", 204, "not json", {Expect::nothing, ""}},
      {"404", 404, R"({"version":"2.0.0","url":"https://a/b","signature":"s"})",
       {Expect::error, std::string(NO_VALID_RELEASE_JSON)}},
      {"500", 500, "", {Expect::error, std::string(NO_VALID_RELEASE_JSON)}},
      {"199", 199, "", {Expect::error, std::string(NO_VALID_RELEASE_JSON)}},
      {"300", 300, "", {Expect::error, std::string(NO_VALID_RELEASE_JSON)}},
      {"299 counts as success", 299, R"({"version":"1.0.2","url":"https://a/p","signature":"s"})",
       {Expect::update, "https://a/p", "1.0.2", "s"}},

      // Version rules.
      {"newer version", 200, R"({"version":"1.0.2","url":"https://a/p","signature":"sig"})",
       {Expect::update, "https://a/p", "1.0.2", "sig"}},
      {"leading v is dropped", 200, R"({"version":"v1.0.2","url":"https://a/p","signature":"s"})",
       {Expect::update, "https://a/p", "1.0.2", "s"}},
      {"several leading v", 200, R"({"version":"vv1.0.2","url":"https://a/p","signature":"s"})",
       {Expect::update, "https://a/p", "1.0.2", "s"}},
      {"pre-release and build are kept in the text", 200,
       R"({"version":"1.1.0-rc.1+b7","url":"https://a/p","signature":"s"})",
       {Expect::update, "https://a/p", "1.1.0-rc.1+b7", "s"}},
      {"same version", 200, R"({"version":"1.0.1","url":"https://a/p","signature":"s"})", {Expect::nothing, ""}},
      {"same version with other build metadata", 200,
       R"({"version":"1.0.1+other","url":"https://a/p","signature":"s"})", {Expect::nothing, ""}},
      {"older version", 200, R"({"version":"1.0.0","url":"https://a/p","signature":"s"})", {Expect::nothing, ""}},
      {"pre-release of the same version is older", 200,
       R"({"version":"1.0.1-rc.9","url":"https://a/p","signature":"s"})", {Expect::nothing, ""}},
      {"name instead of version", 200, R"({"name":"1.0.2","url":"https://a/p","signature":"s"})",
       {Expect::update, "https://a/p", "1.0.2", "s"}},
      {"version wins over name", 200, R"({"version":"1.0.0","name":"9.0.0","url":"https://a/p","signature":"s"})",
       {Expect::nothing, ""}},
      {"no version", 200, R"({"url":"https://a/p","signature":"s"})",
       {Expect::error, "the `version` field was not set on the updater response"}},
      {"version not semantic", 200, R"({"version":"1.0","url":"https://a/p","signature":"s"})",
       {Expect::error_prefix, "invalid value for `version`: "}},
      {"version a number", 200, R"({"version":2,"url":"https://a/p","signature":"s"})",
       {Expect::error_prefix, "invalid value for `version`: "}},

      // pub_date and notes.
      {"valid pub_date and notes", 200,
       R"({"version":"1.0.2","notes":"n","pub_date":"2024-05-01T12:00:00Z","url":"https://a/p","signature":"s"})",
       {Expect::update, "https://a/p", "1.0.2", "s"}},
      {"bad pub_date", 200, R"({"version":"1.0.2","pub_date":"2024-02-30T12:00:00Z","url":"https://a/p","signature":"s"})",
       {Expect::error_prefix, "invalid value for `pub_date`: day 30"}},
      {"bad pub_date fails even without an update", 200,
       R"({"version":"1.0.0","pub_date":"yesterday","url":"https://a/p","signature":"s"})",
       {Expect::error_prefix, "invalid value for `pub_date`: "}},
      {"null pub_date counts as absent", 200,
       R"({"version":"1.0.2","pub_date":null,"url":"https://a/p","signature":"s"})",
       {Expect::update, "https://a/p", "1.0.2", "s"}},
      {"unknown fields are ignored", 200,
       R"({"version":"1.0.2","url":"https://a/p","signature":"s","extra":{"x":[1,2]}})",
       {Expect::update, "https://a/p", "1.0.2", "s"}},

      // Top-level url and signature.
      {"no url", 200, R"({"version":"1.0.2","signature":"s"})", {Expect::error, std::string(URL_NOT_SET)}},
      {"no signature", 200, R"({"version":"1.0.2","url":"https://a/p"})",
       {Expect::error, std::string(SIGNATURE_NOT_SET)}},
      {"nothing newer needs no url", 200, R"({"version":"1.0.1"})", {Expect::nothing, ""}},
      {"plain http package address", 200, R"({"version":"1.0.2","url":"http://a/p","signature":"s"})",
       {Expect::error_prefix, "invalid value for `url`: "}},

      // Platforms.
      {"full platform key", 200,
       R"({"version":"1.0.2","platforms":{"linux-x86_64-tar":{"url":"https://a/tar","signature":"t"}}})",
       {Expect::update, "https://a/tar", "1.0.2", "t"}},
      {"fallback key", 200,
       R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"https://a/plain","signature":"p"}}})",
       {Expect::update, "https://a/plain", "1.0.2", "p"}},
      {"full key before fallback", 200,
       R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"https://a/plain","signature":"p"},
           "linux-x86_64-tar":{"url":"https://a/tar","signature":"t"}}})",
       {Expect::update, "https://a/tar", "1.0.2", "t"}},
      {"platform entry wins over top level", 200,
       R"({"version":"1.0.2","url":"https://a/top","signature":"top",
           "platforms":{"linux-x86_64":{"url":"https://a/plain","signature":"p"}}})",
       {Expect::update, "https://a/plain", "1.0.2", "p"}},
      {"only other platforms", 200,
       R"({"version":"1.0.2","url":"https://a/top","signature":"top",
           "platforms":{"linux-aarch64-tar":{"url":"https://a/arm","signature":"a"},"darwin-x86_64":{"url":"https://a/m","signature":"m"}}})",
       {Expect::error, std::string(PLATFORM_MISSING)}},
      {"empty platforms", 200, R"({"version":"1.0.2","platforms":{}})", {Expect::error, std::string(PLATFORM_MISSING)}},
      {"platform entry without url", 200,
       R"({"version":"1.0.2","platforms":{"linux-x86_64-tar":{"signature":"t"}}})",
       {Expect::error, std::string(URL_NOT_SET)}},
      {"platform entry without signature", 200,
       R"({"version":"1.0.2","platforms":{"linux-x86_64-tar":{"url":"https://a/tar"}}})",
       {Expect::error, std::string(SIGNATURE_NOT_SET)}},
      {"platforms not an object", 200, R"({"version":"1.0.2","platforms":[]})",
       {Expect::error_prefix, "invalid value for `platforms`"}},

      // Bodies that are no manifest.
      {"empty body", 200, "", {Expect::error_prefix, "the update response is not valid JSON"}},
      {"html", 200, "<html></html>", {Expect::error_prefix, "the update response is not valid JSON"}},
      {"array", 200, R"([{"version":"1.0.2"}])", {Expect::error, "the update response is not a JSON object"}},
      {"truncated", 200, R"({"version":"1.0.2","url":"https:)", {Expect::error_prefix, "the update response is not valid JSON"}},
      // Found by fuzzing: a number beyond double's range threw past the parser.
      {"number out of range", 200, R"({"version":"1.0.2","x":1e999})", {Expect::error_prefix, "the update response is not valid JSON"}},
      {"bare huge number", 200, "444e4444444444", {Expect::error_prefix, "the update response is not valid JSON"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_check_answer(c.status, c.body, rules());
    switch (c.expect.kind) {
      case Expect::nothing:
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_FALSE(r.value().has_value());
        break;
      case Expect::update:
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(r.value().has_value());
        EXPECT_EQ(r.value()->url, c.expect.text);
        EXPECT_EQ(r.value()->version, c.expect.version);
        EXPECT_EQ(r.value()->signature, c.expect.signature);
        break;
      case Expect::error:
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expect.text);
        break;
      case Expect::error_prefix:
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with(c.expect.text)) << r.error();
        break;
    }
  }
}

TEST(Manifest, KeepsNotesAndDate) {
  auto r = read_check_answer(
      200, R"({"version":"1.0.2","notes":"Fehler behoben","pub_date":"2024-05-01T12:00:00+02:00","url":"https://a/p","signature":"s"})",
      rules());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(r.value()->notes, "Fehler behoben");
  EXPECT_EQ(r.value()->pub_date, "2024-05-01T12:00:00+02:00");
}

}  // namespace
}  // namespace updater
