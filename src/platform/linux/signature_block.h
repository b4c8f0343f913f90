#pragma once

#include "platform/code_signature.h"
#include "platform/held_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

// The signature of a Linux release: a block appended to the executable, which the system's
// loader ignores.
//
//   [payload][manifest][public key: 32][signature: 64]["QVSIG2\0\0"][block size: 8, little-endian]
//
// The payload is every byte before the block; the manifest is the text
// "product=NAME\nplatform=NAME\nversion=X.Y.Z\n" (at most MAX_MANIFEST_SIZE bytes). The
// signature is Ed25519 over a fixed context text, the SHA-512 digest of the payload and the
// manifest: hashing first lets the payload be read as a stream, where Ed25519 itself (PureEdDSA)
// needs the whole message in memory, and an executable is tens of MB. Signing the manifest with
// the bytes means a signature vouches for one product, platform and version, not merely for
// "something the key signed". The public key in the block says who signed; it is trusted only
// when it equals the running program's own.
//
// Blocks of the first format ("QVSIG1", no manifest) are refused.
inline constexpr std::size_t SIGNATURE_PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t SIGNATURE_SIZE = 64;
inline constexpr std::size_t SIGNATURE_TRAILER_SIZE = 16;
// The block without its manifest.
inline constexpr std::size_t SIGNATURE_FIXED_SIZE =
    SIGNATURE_PUBLIC_KEY_SIZE + SIGNATURE_SIZE + SIGNATURE_TRAILER_SIZE;
inline constexpr std::size_t MAX_MANIFEST_SIZE = 1024;

// The refusal of a block of the first format.
inline constexpr const char* OLD_SIGNATURE_FORMAT =
    "제품과 버전이 서명되지 않은 이전 형식의 서명입니다";

using SignerKey = std::array<std::uint8_t, SIGNATURE_PUBLIC_KEY_SIZE>;

struct VerifiedBlock {
  SignerKey signer;
  SignedRelease release;
};

// The signer and the manifest of `file` when its block's signature verifies over the bytes
// before it and the manifest. Throws SignatureError: no block at the end of the file, a block of
// the first format, a broken block or a signature that does not verify, or a file that cannot be
// read.
VerifiedBlock verify_block(const HeldFile& file);
VerifiedBlock verify_block(const std::filesystem::path& file);

// The manifest text of `release`, and back; parse_manifest takes exactly what manifest_text
// writes and nothing else.
std::string manifest_text(const SignedRelease& release);
std::optional<SignedRelease> parse_manifest(std::string_view text);

// A product or platform name: 1 to 64 of a-z, 0-9, "-" and "_".
bool is_release_name(std::string_view text);
// A release version: 1 to 16 whole numbers of 1 to 9 digits each, separated by ".".
bool is_release_version(std::string_view text);

// Writes a new Ed25519 private key as PEM to `key_file`, readable by its owner only. Never
// overwrites a file; throws std::runtime_error.
void generate_signing_key(const std::filesystem::path& key_file);

// The public key of the private key in `key_file`; throws std::runtime_error.
SignerKey signing_key_public(const std::filesystem::path& key_file);

// Signs `file` in place with the private key in `key_file` as `release`. A block already at its
// end (of either format) is replaced, never stacked. Throws std::invalid_argument for a product,
// platform or version that is not a release name or version, std::runtime_error otherwise.
void sign_file(const std::filesystem::path& file, const std::filesystem::path& key_file,
               const SignedRelease& release);

}  // namespace quorvane::platform
