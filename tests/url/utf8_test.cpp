// The UTF-8 repair that the parser and the rules share: each maximal
// subpart of an ill-formed sequence becomes one U+FFFD (the Unicode
// Standard's "best practice", which the Encoding Standard's decoder and
// browsers follow), well-formed text is left alone.
#include "url/utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

const std::string FFFD = "\xEF\xBF\xBD";

class RepairUtf8 : public testing::TestWithParam<Case> {};

TEST_P(RepairUtf8, ReplacesEachMaximalSubpart) {
  EXPECT_EQ(url::repair_utf8(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8,
    testing::Values(
        Case{"empty", "", ""}, Case{"ascii_and_nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        Case{"well_formed", "K\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "K\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Case{"lone_continuation", "a\x80z", "a" + FFFD + "z"},
        Case{"two_continuations", "\x80\xBF", FFFD + FFFD}, Case{"truncated_three_byte", "\xE2\x82", FFFD},
        Case{"truncated_then_ascii", "\xF0\x9F\x98x", FFFD + "x"},
        Case{"overlong_two_byte", "\xC0\xAF", FFFD + FFFD},
        Case{"overlong_three_byte", "\xE0\x80\xAF", FFFD + FFFD + FFFD},
        Case{"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        Case{"above_max", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        Case{"invalid_lead_bytes", "\xF5\xFE\xFF", FFFD + FFFD + FFFD},
        Case{"lead_before_lead", "\xE2\xC3\xBC", FFFD + "\xC3\xBC"}),
    [](const testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
