// The answer to a check request, read without any I/O: status and body in,
// "nothing newer", an update or an error text out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/result.h"
#include "updater/version.h"

namespace updater {

inline constexpr std::string_view NO_VALID_RELEASE_JSON =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view URL_NOT_SET = "the `url` field was not set on the updater response";
inline constexpr std::string_view SIGNATURE_NOT_SET =
    "the `signature` field was not set on the updater response";

struct Update {
  std::string version;  // as announced, without leading "v" characters
  std::string url;
  std::string signature;  // base64 of the .minisig file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // the RFC 3339 text as announced
};

struct ManifestRules {
  Version current;
  // Keys of the "platforms" object, tried in this order.
  std::vector<std::string> platform_keys;
};

// "<target>-<arch>-<bundle_type>", then "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type);

// 204: nothing newer; other 2xx: the manifest decides; anything else fails
// with NO_VALID_RELEASE_JSON. Only a strictly greater version is an update.
Result<std::optional<Update>> read_check_answer(long status, std::string_view body,
                                                const ManifestRules& rules);

}  // namespace updater
