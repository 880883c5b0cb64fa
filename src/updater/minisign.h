// minisign public keys and signatures, verified with libsodium.
//
// Only the pre-hashed "ED" form is accepted: the package is hashed while it
// streams to disk, so it never has to sit in memory whole, which the legacy
// "Ed" form (Ed25519 over the raw bytes) would need. minisign itself writes
// "ED" by default and treats "Ed" as a legacy option.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "updater/result.h"

namespace updater {

inline constexpr std::string_view SIGNATURE_VERIFICATION_FAILED = "The signature verification failed";
inline constexpr std::string_view SIGNATURE_KEY_MISMATCH =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view SIGNATURE_UNEXPECTED_ALGORITHM = "Unexpected signature algorithm";
inline constexpr std::string_view SIGNATURE_INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view SIGNATURE_NOT_BASE64 =
    "The signature is not valid base64: it must be the contents of the package's signature file "
    "as a string";

using KeyId = std::array<std::uint8_t, 8>;
using Hash512 = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `base64_file` is the base64 of a whole public key file (comment line and
// key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

// `base64_file` is the base64 of a whole .minisig file. Checks the encoding
// and the algorithm, not yet the key or the signatures.
Result<Signature> parse_signature(std::string_view base64_file);

// Unkeyed BLAKE2b-512, fed chunk by chunk.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::span<const std::byte> data);
  Hash512 finish();

 private:
  alignas(64) std::array<unsigned char, 384> m_state;  // crypto_generichash_state
};

// Key id, then the signature over the package's hash, then the global
// signature over signature and trusted comment.
Result<void> verify_prehashed(const PublicKey& key, const Signature& sig, const Hash512& package_hash);

// The version a package is signed as: the field "version:<semantic version>"
// of the trusted comment (fields separated by tabs, as the publishing tool
// writes them). The signature proves who made a package, this binds it to
// the version the update service announced, so an older signed package
// cannot be passed off as a newer one. Only meaningful after
// verify_prehashed has accepted `sig`.
Result<void> require_signed_version(const Signature& sig, std::string_view announced);

// Convenience for a file on disk: parse, hash and verify.
Result<void> verify_file(const PublicKey& key, std::string_view base64_signature,
                         const std::filesystem::path& file);

}  // namespace updater
