// Addresses that try to make one host look like another: the host the parser
// reports is the one a browser would connect to.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> host;  // nothing: the parser must reject the input
  std::optional<std::uint16_t> port = std::nullopt;
  std::string base = "";
};

std::string show(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      static constexpr char HEX[] = "0123456789ABCDEF";
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void PrintTo(const Case& c, std::ostream* os) { *os << show(c.input); }

class HostOf : public testing::TestWithParam<Case> {};

TEST_P(HostOf, Address) {
  const Case& c = GetParam();
  std::optional<url::Url> base;
  if (!c.base.empty()) {
    base = url::parse(c.base);
    ASSERT_TRUE(base) << c.base;
  }
  const auto parsed = url::parse(c.input, base ? &*base : nullptr);
  if (!c.host) {
    EXPECT_FALSE(parsed) << show(c.input) << " parsed as " << show(parsed->href());
    return;
  }
  ASSERT_TRUE(parsed) << show(c.input);
  EXPECT_TRUE(parsed->has_host);
  EXPECT_EQ(parsed->host, *c.host) << show(c.input);
  EXPECT_EQ(parsed->port, c.port) << show(c.input);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tricks, HostOf, testing::Values(
  // backslash ends the host for special schemes
  Case{"https://evil.example\\@werkhof.tavo.test", "evil.example"},
  Case{"https://evil.example\\@werkhof.tavo.test/", "evil.example"},
  Case{"/\\evil.example/", "evil.example", std::nullopt, "https://werkhof.tavo.test/a"},
  Case{"\\\\evil.example/", "evil.example", std::nullopt, "https://werkhof.tavo.test/a"},
  Case{"//evil.example", "evil.example", std::nullopt, "https://werkhof.tavo.test/a"},
  Case{"https:evil.example", "werkhof.tavo.test", std::nullopt, "https://werkhof.tavo.test/a"},
  Case{"https:evil.example", "evil.example"},
  Case{"https:///\\\\werkhof.tavo.test", "werkhof.tavo.test"},
  // tabs and newlines vanish anywhere; C0 controls and spaces only at the ends
  Case{"https://werk\thof.tavo.test/", "werkhof.tavo.test"},
  Case{"https://werkhof.tavo\n.te\rst/", "werkhof.tavo.test"},
  Case{"\x01 https://werkhof.tavo.test/ \x1f", "werkhof.tavo.test"},
  Case{"https://werk hof.tavo.test/", std::nullopt},
  Case{"https://werk\x01hof.tavo.test/", std::nullopt},
  // user info is not the host, whatever it looks like
  Case{"https://werkhof.tavo.test@evil.example/", "evil.example"},
  Case{"https://a:b@werkhof.tavo.test@evil.example/", "evil.example"},
  Case{"https://evil.example:x@werkhof.tavo.test/", "werkhof.tavo.test"},
  Case{"https://@werkhof.tavo.test/", "werkhof.tavo.test"},
  Case{"https://werkhof.tavo.test@/", std::nullopt},
  // the service domain inside a foreign host
  Case{"https://werkhof.tavo.test.evil.example", "werkhof.tavo.test.evil.example"},
  Case{"https://werkhoftavo.test/", "werkhoftavo.test"},
  // ports: the default one disappears, others stay, out of range fails
  Case{"https://werkhof.tavo.test:8443/", "werkhof.tavo.test", 8443},
  Case{"https://werkhof.tavo.test:443/", "werkhof.tavo.test"},
  Case{"https://werkhof.tavo.test:0443/", "werkhof.tavo.test"},
  Case{"http://werkhof.tavo.test:443/", "werkhof.tavo.test", 443},
  Case{"https://werkhof.tavo.test:/", "werkhof.tavo.test"},
  Case{"https://werkhof.tavo.test:65536/", std::nullopt},
  Case{"https://werkhof.tavo.test:99999999999999999999/", std::nullopt},
  Case{"https://werkhof.tavo.test:8a/", std::nullopt},
  Case{"https://:443/", std::nullopt},
  // other full stops and percent-encoded dots are dots
  Case{"https://werkhof\xEF\xBC\x8Etavo\xEF\xBC\x8Etest/", "werkhof.tavo.test"},   // U+FF0E
  Case{"https://werkhof\xE3\x80\x82tavo.test/", "werkhof.tavo.test"},              // U+3002
  Case{"https://werkhof\xEF\xBD\xA1tavo.test/", "werkhof.tavo.test"},              // U+FF61
  Case{"https://werkhof%2Etavo%2etest/", "werkhof.tavo.test"},
  Case{"https://werkhof%252Etavo.test/", std::nullopt},
  Case{"https://werkhof%2Ftavo.test/", std::nullopt},
  Case{"https://werkhof%00.tavo.test/", std::nullopt},
  Case{"https://werkhof%ZZ.tavo.test/", std::nullopt},
  // trailing dot stays, empty labels stay
  Case{"https://werkhof.tavo.test./", "werkhof.tavo.test."},
  Case{"https://werkhof..tavo.test/", "werkhof..tavo.test"},
  // case and width fold
  Case{"HTTPS://WERKHOF.TAVO.TEST/", "werkhof.tavo.test"},
  Case{"https://\xEF\xBC\xB7\xEF\xBC\xA5\xEF\xBC\xB2\xEF\xBC\xAB.tavo.test/", "werk.tavo.test"},
  Case{"https://b\xC3\xBC" "cher.tavo.test/", "xn--bcher-kva.tavo.test"},
  Case{"https://XN--BCHER-KVA.tavo.test/", "xn--bcher-kva.tavo.test"},
  Case{"https://xn--a.tavo.test/", std::nullopt},
  Case{"https://werk\xC2\xADhof.tavo.test/", "werkhof.tavo.test"},      // soft hyphen: ignored
  Case{"https://werk\xE2\x80\x8Bhof.tavo.test/", "werkhof.tavo.test"},  // zero-width space too
  Case{"https://werk\xFFhof.tavo.test/", std::nullopt},                            // not UTF-8
  Case{"https://werk%FFhof.tavo.test/", std::nullopt},
  Case{"https://-werkhof-.tavo.test/", "-werkhof-.tavo.test"},
  // IPv4 in all its spellings
  Case{"http://0x7f.1/", "127.0.0.1"},
  Case{"http://127.1/", "127.0.0.1"},
  Case{"http://0177.0.0.1/", "127.0.0.1"},
  Case{"http://2130706433/", "127.0.0.1"},
  Case{"http://0x7F000001/", "127.0.0.1"},
  Case{"http://127.0.0.1./", "127.0.0.1"},
  Case{"http://0x/", "0.0.0.0"},
  // fullwidth "0X7f.1"
  Case{"http://\xEF\xBC\x90\xEF\xBC\xB8\xEF\xBC\x97\xEF\xBD\x86.1/", "127.0.0.1"},
  Case{"http://1.2.3.256/", std::nullopt},
  Case{"http://256.1.1.1/", std::nullopt},
  Case{"http://1.2.3.4.5/", std::nullopt},
  Case{"http://4294967296/", std::nullopt},
  Case{"http://werkhof.09/", std::nullopt},
  Case{"http://werkhof.0x/", std::nullopt},
  Case{"http://werkhof.1a/", "werkhof.1a"},
  Case{"http://1.2.3.4.werkhof/", "1.2.3.4.werkhof"},
  // IPv6
  Case{"http://[::1]:8080/", "[::1]", 8080},
  Case{"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
  Case{"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
  Case{"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
  Case{"http://[::1/", std::nullopt},
  Case{"http://[::1%2e]/", std::nullopt},
  Case{"http://[1::2::3]/", std::nullopt}
));
// clang-format on

// A URL the parser produced must serialise to text that parses back to the
// same URL: the app stores and compares serialised addresses.
TEST(Href, ParsesBackToItself) {
  for (const char* input : {"https://user:pa%20ss@werkhof.tavo.test:8443/a/./b/../c?x=1#y",
                            "https://werkhof.tavo.test/?#", "http://[::1]/", "file:///C:/x",
                            "web+x:/.//p", "mailto:someone@werkhof.tavo.test"}) {
    const auto first = url::parse(input);
    ASSERT_TRUE(first) << input;
    const auto second = url::parse(first->href());
    ASSERT_TRUE(second) << first->href();
    EXPECT_EQ(second->href(), first->href()) << input;
  }
}

TEST(Href, KeepsAnEmptyQueryAndFragment) {
  const auto parsed = url::parse("https://werkhof.tavo.test/?#");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href(), "https://werkhof.tavo.test/?#");
}

TEST(Parse, NonSpecialSchemesHaveTheirOwnShape) {
  const auto mail = url::parse("MailTo:a@b");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_FALSE(mail->has_host);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->path, "a@b");

  const auto opaque_host = url::parse("sc://Ex%41mple.\xC3\xA4/");
  ASSERT_TRUE(opaque_host);
  EXPECT_EQ(opaque_host->host, "Ex%41mple.%C3%A4");  // not lowered, not decoded, no IDNA
}

}  // namespace
