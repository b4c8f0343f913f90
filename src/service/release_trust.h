#pragma once

#include "base/config.h"
#include "platform/code_signature.h"

#include <optional>
#include <string>

namespace quorvane {

// The updater's decision on a release whose signature checked out: why the program `running`
// (its product, platform and version) must not install `candidate`, or nullopt when it may.
// It may when the product and the platform are its own and the version is newer than its own;
// `announced`, the version the server announced (none: not compared), must then be the signed
// one as well, so that the server can neither pass an old release off as new nor one release as
// another. The reason is in Korean, for the user.
std::optional<std::string> release_refusal(const platform::SignedRelease& candidate,
                                           const platform::SignedRelease& running,
                                           const std::optional<Json>& announced);

}  // namespace quorvane
