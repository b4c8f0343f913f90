#pragma once

namespace quorvane {

// SIGTERM and SIGINT only raise a flag (all a signal handler may safely do); the UI command
// drain turns it into "QUIT".
void install_quit_signals();
bool take_quit_signal();

}  // namespace quorvane
