#pragma once

namespace quorvane {

// SIGTERM and SIGINT only raise a flag and write one byte to a pipe (all a signal handler may
// safely do); the UI command drain turns the flag into "QUIT". The pipe's read end lets the UI
// thread wake up for it instead of polling.
// On Windows there are no such signals for a windowed program: another program (the installer,
// the uninstaller) sets the named event QUIT_EVENT_NAME instead, which raises the same flag, and
// waits until the event is gone (the last Quorvane of the session has ended).
void install_quit_signals();
#ifdef _WIN32
inline constexpr const wchar_t* QUIT_EVENT_NAME = L"Local\\Quorvane.Quit";
#endif
bool take_quit_signal();
// Whether a signal waits to be taken (the flag is left as it is).
bool quit_signal_waiting();
// The read end of the signal pipe (non-blocking), or -1 before install_quit_signals and on
// Windows, which has no such pipe: there the UI thread looks at the flag now and then.
int quit_signal_fd();
// Reads whatever bytes the pipe holds.
void clear_quit_signal_fd();

// A write beyond the process's file-size limit then fails (EFBIG), as a write to a full disk
// does, and is handled like one, instead of the signal ending the process. Nothing on Windows.
void ignore_file_size_signal();

}  // namespace quorvane
