#pragma once

#include <optional>
#include <string>

namespace quorvane::platform {

// Why the update refuses a file for which WinVerifyTrust answered `status` (an HRESULT), in
// Korean for the user; nullopt for ERROR_SUCCESS alone. A revocation check that could not be
// made refuses as well.
std::optional<std::string> trust_refusal(long status);

}  // namespace quorvane::platform
