#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quorvane::platform {

// The signature of a Linux release: a block appended to the executable, which the system's
// loader ignores.
//
//   [payload][public key: 32][signature: 64]["QVSIG1\0\0"][block size: 8 bytes, little-endian]
//
// The payload is every byte before the block. The signature is Ed25519 over a fixed context
// text followed by the SHA-512 digest of the payload: hashing first lets the payload be read as
// a stream, where Ed25519 itself (PureEdDSA) needs the whole message in memory, and an
// executable is tens of MB. The public key in the block says who signed; it is trusted only when
// it equals the running program's own.
inline constexpr std::size_t SIGNATURE_PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t SIGNATURE_SIZE = 64;
inline constexpr std::size_t SIGNATURE_TRAILER_SIZE = 16;
inline constexpr std::size_t SIGNATURE_BLOCK_SIZE =
    SIGNATURE_PUBLIC_KEY_SIZE + SIGNATURE_SIZE + SIGNATURE_TRAILER_SIZE;

using SignerKey = std::array<std::uint8_t, SIGNATURE_PUBLIC_KEY_SIZE>;

// The key of the signer of `file` when its block's signature verifies over the bytes before
// it. Throws SignatureError: no block at the end of the file, a broken block or a signature that
// does not verify, or a file that cannot be read.
SignerKey verified_signer(const std::filesystem::path& file);

// Writes a new Ed25519 private key as PEM to `key_file`, readable by its owner only. Never
// overwrites a file; throws std::runtime_error.
void generate_signing_key(const std::filesystem::path& key_file);

// The public key of the private key in `key_file`; throws std::runtime_error.
SignerKey signing_key_public(const std::filesystem::path& key_file);

// Signs `file` in place with the private key in `key_file`. A block already at its end is
// replaced, never stacked. Throws std::runtime_error.
void sign_file(const std::filesystem::path& file, const std::filesystem::path& key_file);

}  // namespace quorvane::platform
