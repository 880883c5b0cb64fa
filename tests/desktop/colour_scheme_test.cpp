/*
 * Checks, with one table per source, how the portal's number and GNOME's setting string map to a
 * ColourScheme, and that values outside the known ones end as no_preference instead of an error.
 */
#include "desktop/colour_scheme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tavo::desktop::test {
namespace {

TEST(ColourScheme, PortalValues) {
  struct Case {
    std::uint32_t value;
    ColourScheme want;
  };
  // 1 and 2 are the only values that choose a scheme; 3, just past them, and the largest 32-bit
  // value check that the range is closed above.
  for (const Case& c : {Case{0, ColourScheme::no_preference}, Case{1, ColourScheme::dark},
                        Case{2, ColourScheme::light}, Case{3, ColourScheme::no_preference},
                        Case{0xFFFFFFFFu, ColourScheme::no_preference}}) {
    EXPECT_EQ(colour_scheme_from_portal(c.value), c.want) << c.value;
  }
}

TEST(ColourScheme, GnomeValues) {
  struct Case {
    std::string_view value;
    ColourScheme want;
  };
  for (const Case& c : {Case{"prefer-dark", ColourScheme::dark}, Case{"prefer-light", ColourScheme::light},
                        Case{"default", ColourScheme::no_preference}, Case{"", ColourScheme::no_preference},
                        // the setting is an enumeration: only exact names count
                        Case{"Prefer-Dark", ColourScheme::no_preference},
                        Case{"prefer-dark ", ColourScheme::no_preference},
                        Case{"dark", ColourScheme::no_preference}}) {
    // Printing the value tells which row failed, since all rows share this line.
    EXPECT_EQ(colour_scheme_from_gnome(c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace tavo::desktop::test
