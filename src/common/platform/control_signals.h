#pragma once
// Console break events from POSIX signals, received on a thread of their own
// (logging takes locks, so nothing runs inside an asynchronous handler).

namespace platform {

// Console event numbers: SIGINT and SIGTERM give 0 (a graceful stop),
// SIGQUIT 1, SIGHUP 2 (the console went away).
int control_event_of_signal(int signal_number);

// Starts, once, the thread that takes these signals, and blocks them in the
// calling thread and so in every thread it starts afterwards. Called first in
// main, before other threads exist, it leaves no thread on which a signal
// could interrupt work or wait for a handler to be run: a thread running
// before still takes one and passes it on. Until a handler is installed, a
// signal takes its default action (ending the process). SIGPIPE is ignored
// from then on: a broken pipe is an error of the write that met it.
bool take_control_signals();

// As take_control_signals, then `handler` is called with the event number of
// each signal. When it answers false, the signal's default action follows.
// Later calls change the handler.
bool install_control_handler(bool (*handler)(int event));

// Sends one of these signals to the process. Once they are taken in this
// process, returns only after their thread has handled it, so that what the
// handler records is there when the caller goes on; a signal left to its
// default action ends the process meanwhile. 0, or -1 with errno.
int raise_control_signal(int signal_number);

// Asks the whole process for a graceful stop, as SIGTERM from outside does:
// sent to the process, not the calling thread, which may block the signal.
// 0, or -1 with errno.
int request_graceful_stop();

}  // namespace platform
