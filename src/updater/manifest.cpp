/*
 * Decides from a status code and a JSON body whether a newer release exists that this installation
 * can use. read_check_answer goes through stages, each of which can end it: status, JSON shape,
 * version and optional texts, comparison with the current version, then the platform entry with
 * its url and signature. Because the comparison comes before the platform lookup, a release that
 * is not newer never fails for lacking an entry. The signature is only carried along as text here,
 * not verified.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "updater/datetime.h"
#include "updater/endpoint.h"

namespace updater {
namespace {

using json = nlohmann::json;

Error invalid(std::string_view field, std::string_view why) {
  return Error{"invalid value for `" + std::string(field) + "`: " + std::string(why)};
}

// A field that may be absent or null; present values must be strings.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view field) {
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  // Checked by hand because get<std::string>() throws on other types, and this call is outside the
  // try block around the parser.
  if (!it->is_string()) return invalid(field, "expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// For the keys "a-b-c" and "a-b" the text begins "the platform `a-b-c` and its fallback `a-b`";
// with three or more keys the later ones are separated by commas.
std::string missing_platform_text(const std::vector<std::string>& keys) {
  std::string text = "the platform `" + (keys.empty() ? std::string() : keys.front()) + "`";
  if (keys.size() > 1) {
    text += keys.size() == 2 ? " and its fallback " : " and its fallbacks ";
    for (std::size_t i = 1; i < keys.size(); ++i) text += (i > 1 ? ", `" : "`") + keys[i] + "`";
  }
  return text + " were not found in the response's `platforms` object";
}

}  // namespace

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type) {
  std::string base = std::string(target) + "-" + std::string(arch);
  return {base + "-" + std::string(bundle_type), base};
}

Result<std::optional<Update>> read_check_answer(long status, std::string_view body,
                                                const ManifestRules& rules) {
  if (status == 204) return std::optional<Update>{};
  if (status < 200 || status > 299) return Error{std::string(NO_VALID_RELEASE_JSON)};

  json manifest;
  try {
    manifest = json::parse(body);
  } catch (const json::exception& e) {
    // Not only syntax errors: a number beyond double's range throws
    // out_of_range, and an answer must never end the app.
    return Error{std::string("the update response is not valid JSON: ") + e.what()};
  }
  if (!manifest.is_object()) return Error{"the update response is not a JSON object"};

  // Version, under "version" or else "name".
  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || version_it->is_null()) version_it = manifest.find("name");
  if (version_it == manifest.end() || version_it->is_null())
    return Error{"the `version` field was not set on the updater response"};
  if (!version_it->is_string()) return invalid("version", "expected a string");
  std::string version_text = version_it->get<std::string>();
  // "vv1.2.3" loses its first two characters. For a text of nothing but "v", find_first_not_of
  // gives npos and erase empties the string, leaving parse_version to judge it.
  version_text.erase(0, version_text.find_first_not_of('v'));
  auto version = parse_version(version_text);
  if (!version) return invalid("version", version.error());

  auto pub_date = optional_string(manifest, "pub_date");
  if (!pub_date) return std::move(pub_date).take_error();
  // The date is parsed only to reject a malformed one; the Update later gets the text as
  // announced.
  if (pub_date.value())
    if (auto date = parse_rfc3339(*pub_date.value()); !date) return invalid("pub_date", date.error());

  auto notes = optional_string(manifest, "notes");
  if (!notes) return std::move(notes).take_error();

  // Returns for an equal version as well as an older one. The fields checked above must be
  // well-formed even then.
  if (compare_precedence(version.value(), rules.current) <= 0) return std::optional<Update>{};

  // The platform entry wins over top-level fields.
  const json* source = &manifest;
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid("platforms", "expected an object");
    // From here a null pointer means that no key matched. Once "platforms" is present, the
    // top-level url and signature are no longer considered.
    source = nullptr;
    for (const auto& key : rules.platform_keys) {
      if (auto entry = platforms->find(key); entry != platforms->end()) {
        if (!entry->is_object()) return invalid("platforms." + key, "expected an object");
        // The first key found decides, even if its entry lacks a url; later keys are not tried
        // then. The pointer refers into `manifest`, which outlives its use.
        source = &*entry;
        break;
      }
    }
    if (source == nullptr) return Error{missing_platform_text(rules.platform_keys)};
  }

  auto url = optional_string(*source, "url");
  if (!url) return std::move(url).take_error();
  if (!url.value()) return Error{std::string(URL_NOT_SET)};
  auto signature = optional_string(*source, "signature");
  if (!signature) return std::move(signature).take_error();
  if (!signature.value()) return Error{std::string(SIGNATURE_NOT_SET)};
  // Checked here so that an Update never leaves this function with an address that
  // require_https_url rejects.
  if (auto https = require_https_url(*url.value()); !https) return invalid("url", https.error());

  Update update;
  update.version = std::move(version_text);
  update.url = std::move(*url.value());
  update.signature = std::move(*signature.value());
  update.notes = std::move(notes.value());
  update.pub_date = std::move(pub_date.value());
  return std::optional<Update>(std::move(update));
}

}  // namespace updater
