/*
 * Checks expand_endpoint, which fills the placeholders of an update address and then accepts only
 * an absolute https address, and form_url_encode, the encoding seen in the filled-in version. All
 * expansions share one set of values, so the expected strings differ only through the endpoint
 * text.
 */
#include <gtest/gtest.h>

#include "updater/endpoint.h"

namespace updater {
namespace {

// The version holds a plus and a space on purpose: they come out as %2B and +, so a missing or
// doubled encoding shows.
const EndpointValues values{"1.0.1-rc.1+build 7", "linux", "x86_64", "tar"};

TEST(Endpoint, FillsPlaceholders) {
  struct Case {
    const char* endpoint;
    const char* expected;
  };
  const Case cases[] = {
      {"https://updates.example/latest.json", "https://updates.example/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
       "https://u.example/linux/x86_64/tar/1.0.1-rc.1%2Bbuild+7"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D&b=%7B%7Bbundle_type%7D%7D",
       "https://u.example/linux-x86_64?v=1.0.1-rc.1%2Bbuild+7&b=tar"},
      {"https://u.example/{{target}}/{{target}}", "https://u.example/linux/linux"},
      {"https://u.example/{{unknown}}", "https://u.example/{{unknown}}"},
      // Mixed forms: the encoded ones are replaced first, then the plain ones.
      {"https://u.example/%7B%7Barch%7D%7D/{{arch}}", "https://u.example/x86_64/x86_64"},
  };
  for (const auto& c : cases) {
    auto r = expand_endpoint(c.endpoint, values);
    ASSERT_TRUE(r.ok()) << c.endpoint << ": " << r.error();
    EXPECT_EQ(r.value(), c.expected);
  }
}

// Dot, star, underscore and hyphen stay as they are, while the tilde is encoded. Text outside
// ASCII is encoded byte by byte, so one two-byte UTF-8 letter gives two escapes.
TEST(Endpoint, FormEncodesTheVersion) {
  EXPECT_EQ(form_url_encode("1.0.0"), "1.0.0");
  EXPECT_EQ(form_url_encode("a b+c/d?e&f*_-~"), "a+b%2Bc%2Fd%3Fe%26f*_-%7E");
  EXPECT_EQ(form_url_encode("\xC3\xA4"), "%C3%A4");
}

TEST(Endpoint, RefusesWhatIsNotAnAbsoluteHttpsAddress) {
  const char* refused[] = {
      "http://updates.example/latest.json",
      "ftp://updates.example/latest.json",
      "file:///etc/passwd",
      "updates.example/latest.json",
      "/latest.json",
      "https://",
      "",
      "{{target}}://updates.example/",  // becomes linux://…
  };
  for (const char* endpoint : refused) {
    auto r = expand_endpoint(endpoint, values);
    EXPECT_FALSE(r.ok()) << endpoint;
  }
  // The scheme is matched without regard to case, and a port is allowed.
  EXPECT_TRUE(expand_endpoint("HTTPS://Updates.Example:8443/x", values).ok());
}

}  // namespace
}  // namespace updater
