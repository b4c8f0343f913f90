#pragma once

#include <string>
#include <vector>

namespace quorvane::cli {

// `quorvane-cli watch [--config FILE] [--interval SECONDS] [--once] [--json]`: the enabled items
// of the user's configuration with their quotes, as a table or as JSON lines, again every
// interval until interrupted. The configuration is only read, never repaired or written.
// `args` are the words after "watch". Returns the exit status.
int run_watch(const std::vector<std::string>& args);

}  // namespace quorvane::cli
