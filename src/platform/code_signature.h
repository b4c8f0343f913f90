#pragma once

#include "platform/held_file.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvane::platform {

// A file whose code signature is missing, broken or made by another signer; the text says which.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The products that releases are signed for: the tray program and the command-line tool.
inline constexpr const char* TRAY_PRODUCT = "quorvane";
inline constexpr const char* CLI_PRODUCT = "quorvane-cli";

// What a release's signature says about the file it signs.
struct SignedRelease {
  std::string product;   // TRAY_PRODUCT or CLI_PRODUCT
  std::string platform;  // the system it runs on: release_platform() of its build
  std::string version;   // "1.0.3"

  bool operator==(const SignedRelease&) const = default;
};

// The system this build runs on, as its releases name it: "linux-x86_64", "windows-x86_64".
const char* release_platform();

// Checks that `file` carries a valid code signature made by the publisher of `reference` (the
// running program's own executable, which must itself carry a valid signature) and returns what
// that signature says about `file`. `file` is read through its open handle only. Throws
// SignatureError with the reason otherwise.
//   Windows: Authenticode through WinVerifyTrust; the same publisher is the same subject
//   (organisation and common name) under the same root, so that a renewed certificate still
//   counts. Product and version come from the file's version resource, the platform from its
//   machine type.
//   Linux: the Ed25519 signature block that tools/sign appends to an executable, which signs
//   the product, platform and version with the file; the signer is the same key.
SignedRelease verify_release(const HeldFile& file, const std::filesystem::path& reference);

}  // namespace quorvane::platform
