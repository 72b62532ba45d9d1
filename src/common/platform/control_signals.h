#pragma once
// Console break events from POSIX signals, received on a thread of their own
// (logging takes locks, so nothing runs inside an asynchronous handler).

namespace platform {

// Console event numbers: SIGINT and SIGTERM give 0 (a graceful stop),
// SIGQUIT 1, SIGHUP 2 (the console went away).
int control_event_of_signal(int signal_number);

// Starts, once, the thread that takes these signals and calls `handler` with
// the event number. When the handler answers false, the signal's default
// action (ending the process) follows. Later calls change the handler.
bool install_control_handler(bool (*handler)(int event));

}  // namespace platform
