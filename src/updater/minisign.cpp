/*
 * Reads minisign public keys and signatures and checks a package hash against them with libsodium.
 * Both parsers undo an outer base64 layer, split the text into lines and decode the inner records
 * into fixed-size arrays. verify_prehashed expects a finished Blake2b512 hash of the package;
 * verify_file produces one from a file on disk, while other callers can feed the hash themselves.
 * require_signed_version relies on the trusted comment, so it belongs after a successful
 * verify_prehashed.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "updater/version.h"

namespace updater {
namespace {

// The header holds the hash state as plain bytes of this size and alignment, and the code below
// casts them to libsodium's type. A libsodium with a larger state would write past the array, so
// the build stops instead.
static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);
static_assert(crypto_sign_BYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32);
static_assert(crypto_generichash_BYTES_MAX == 64);

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Two bytes of algorithm, eight of key id, then the key or the signature: 42 and 74 bytes. The
// copy offsets 2 and 10 in the parsers follow from this layout.
constexpr std::size_t KEY_RECORD_BYTES = 2 + 8 + 32;
constexpr std::size_t SIG_RECORD_BYTES = 2 + 8 + 64;

// sodium_init is thread-safe and idempotent.
bool sodium_ready() { return sodium_init() >= 0; }

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Strict decoding: no characters are skipped, and since libsodium can succeed while stopping at a
// foreign character, the end position must match the end of the text. The buffer is rounded up, so
// 56 characters get 45 bytes for a result of 42, and is then cut to the real length.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Lines of a decoded key or signature file; a final line feed is optional,
// a carriage return before each line feed is tolerated.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // "a\r\nb\n" gives "a" and "b": after the last line feed nothing is left, so no empty line is
    // added. The lines are views into `text`, whose owner must outlive them.
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = base64_decode(trim(base64_file));
  if (!file) return Error{"the public key is not valid base64"};
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  // The line count must match exactly, so extra lines after the key are an error rather than being
  // ignored.
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    return Error{std::string(SIGNATURE_INVALID_ENCODING)};
  auto record = base64_decode(lines[1]);
  if (!record || record->size() != KEY_RECORD_BYTES)
    return Error{std::string(SIGNATURE_INVALID_ENCODING)};
  // Keys carry the mark "Ed" although signatures are accepted only with "ED"; the two checks
  // differ on purpose and must not be unified.
  if ((*record)[0] != 'E' || (*record)[1] != 'd')
    return Error{"the public key is not an Ed25519 minisign key"};
  PublicKey key;
  std::copy_n(record->begin() + 2, 8, key.key_id.begin());
  std::copy_n(record->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = base64_decode(trim(base64_file));
  if (!file) return Error{std::string(SIGNATURE_NOT_BASE64)};
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX))
    return Error{std::string(SIGNATURE_INVALID_ENCODING)};

  auto record = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
  if (!record || record->size() != SIG_RECORD_BYTES || !global || global->size() != 64)
    return Error{std::string(SIGNATURE_INVALID_ENCODING)};

  Signature sig;
  std::copy_n(record->begin(), 2, sig.algorithm.begin());
  // Tested after the length check, so a record of the wrong size is reported as bad encoding and
  // only a well-formed one as an unexpected algorithm.
  if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D')
    return Error{std::string(SIGNATURE_UNEXPECTED_ALGORITHM)};
  std::copy_n(record->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(record->begin() + 10, 64, sig.signature.begin());
  // Copied into a string because `comment` points into the decoded file, which is gone once this
  // function returns.
  sig.trusted_comment = std::string(comment);
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Blake2b512::Blake2b512() {
  // Hashing works without initialisation; verify_prehashed checks it.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void Blake2b512::update(std::span<const std::byte> data) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// Ends the hash. The state cannot be continued afterwards, so each package needs its own object.
Hash512 Blake2b512::finish() {
  Hash512 out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state.data()), out.data(),
                           out.size());
  return out;
}

Result<void> verify_prehashed(const PublicKey& key, const Signature& sig, const Hash512& package_hash) {
  if (!sodium_ready()) return Error{"the signature cannot be checked: libsodium is not available"};
  // The key id is only a label and proves nothing; comparing it first gives a clearer message than
  // a failed signature check when the wrong key is configured.
  if (sig.key_id != key.key_id) return Error{std::string(SIGNATURE_KEY_MISMATCH)};
  if (crypto_sign_verify_detached(sig.signature.data(), package_hash.data(), package_hash.size(),
                                  key.key.data()) != 0)
    return Error{std::string(SIGNATURE_VERIFICATION_FAILED)};

  // The trusted comment is authenticated together with the signature.
  std::vector<unsigned char> global_message(sig.signature.begin(), sig.signature.end());
  // The second signed message is the 64 signature bytes followed directly by the comment, so a
  // comment of 20 bytes makes 84. A changed comment, or one taken from another signature, fails
  // here.
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return Error{std::string(SIGNATURE_VERIFICATION_FAILED)};
  return {};
}

namespace {

// The canonical form of a version text with any leading "v" characters
// dropped, or nothing when it is no semantic version.
std::optional<std::string> canonical_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  auto v = parse_version(text);
  if (!v) return std::nullopt;
  return to_string(v.value());
}

}  // namespace

Result<void> require_signed_version(const Signature& sig, std::string_view announced) {
  constexpr std::string_view FIELD = "version:";
  std::optional<std::string_view> named;
  std::string_view rest = sig.trusted_comment;
  // Walks through the tab-separated fields and stops at the first that starts with "version:". For
  // "file:a<tab>version:1.2.3" the second round yields "1.2.3". Without a further tab, substr
  // takes the whole rest and the loop ends.
  while (!named) {
    auto tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.starts_with(FIELD)) named = field.substr(FIELD.size());
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!named)
    return Error{"The package's signature does not name its version, so it cannot be checked "
                 "against the announced version " + std::string(announced)};
  auto signed_as = canonical_version(*named);
  auto wanted = canonical_version(announced);
  // Comparing canonical forms lets "v1.2.3" match "1.2.3". Only equality passes, so a package
  // signed as a newer version than announced is refused too, as is a text that is no version.
  if (!signed_as || !wanted || *signed_as != *wanted)
    return Error{"The package is signed as version " + std::string(*named) +
                 ", but the update service announced version " + std::string(announced)};
  return {};
}

Result<void> verify_file(const PublicKey& key, std::string_view base64_signature,
                         const std::filesystem::path& file) {
  // Parsed before the file is opened, so a malformed signature is reported without hashing a large
  // package.
  auto sig = parse_signature(base64_signature);
  if (!sig) return std::move(sig).take_error();
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"cannot read " + file.string()};
  Blake2b512 hash;
  std::vector<char> buffer(64 * 1024);
  // The last read usually sets the end-of-file state and still delivers bytes, so the count is
  // hashed before the stream is tested again. A file of 150 KiB is read as 64, 64 and 22 KiB.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    hash.update(std::as_bytes(std::span(buffer.data(), n)));
  }
  // The loop ends the same way at the end of the file and on a read error; bad() singles out the
  // error, so that a partly read file is not reported as a failed signature.
  if (in.bad()) return Error{"cannot read " + file.string()};
  return verify_prehashed(key, sig.value(), hash.finish());
}

}  // namespace updater
