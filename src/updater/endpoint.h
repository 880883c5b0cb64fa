// Endpoint addresses: placeholder filling and the https-only rule.
#pragma once

#include <string>
#include <string_view>

#include "updater/result.h"

namespace updater {

struct EndpointValues {
  std::string current_version;
  std::string target;
  std::string arch;
  std::string bundle_type;
};

// application/x-www-form-urlencoded form of `text`: letters, digits and
// "*-._" stay, a blank becomes "+", every other byte becomes %XX.
std::string form_url_encode(std::string_view text);

// Fills "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}"
// (the %7B%7B…%7D%7D forms first) and checks that the result is an absolute
// https address.
Result<std::string> expand_endpoint(std::string_view endpoint, const EndpointValues& values);

// Succeeds when `url` parses as an absolute address with the scheme https
// and a host.
Result<void> require_https_url(std::string_view url);

}  // namespace updater
