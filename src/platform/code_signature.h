#pragma once

#include <filesystem>
#include <stdexcept>

namespace quorvane::platform {

// A file whose code signature is missing, broken or made by another signer; the text says which.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks that `file` carries a valid code signature whose signer is the signer of `reference`
// (the running program's own executable), which must itself carry a valid signature. Throws
// SignatureError with the reason otherwise.
//   Windows: Authenticode through WinVerifyTrust, the two signer certificates compared.
//   Linux: the Ed25519 signature block that tools/sign appends to an executable.
void verify_same_signer(const std::filesystem::path& file, const std::filesystem::path& reference);

}  // namespace quorvane::platform
