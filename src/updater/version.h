// Semantic Versioning 2.0.0: parsing and precedence.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "updater/result.h"

namespace updater {

struct Version {
  // Numeric parts as digit strings without leading zeros, so that versions
  // of any length compare correctly without overflowing an integer.
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;  // identifiers between "-" and "+"
  std::vector<std::string> build;        // identifiers after "+"; no effect on precedence
};

// Parses "X.Y.Z[-pre][+build]" exactly as the grammar says; no leading "v",
// no surrounding blanks. The error text describes the first fault found.
Result<Version> parse_version(std::string_view text);

// Precedence: core numbers numerically, a pre-release below its release,
// pre-release identifiers one by one; build metadata ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// The canonical text, e.g. "1.0.2-rc.1+build.5".
std::string to_string(const Version& v);

}  // namespace updater
