#pragma once
// The state of a TCP connection, as named machines instead of loose flags.
// Each machine moves only by an event of its table below; an event that its
// table does not list from the current state is a fault of the connection's
// code, and stops the process in debug and sanitizer builds (elsewhere the
// machine takes the event's usual target and goes on, as it always did).
//
// A connection holds:
//   - its life (`status_t`);
//   - one `op` per asynchronous step that keeps it alive: the TLS handshake,
//     the socket read, the write, the TLS shutdown, the two throttle waits,
//     and the two calls into the protocol handler (start, receive);
//   - the idle timer (`idle_timer`), an op that may also be moved earlier;
//   - its TLS layer (`tls`);
//   - its receive side (`input`): reading, paused while its output is
//     backlogged, or shut after the handler refused input;
//   - its protocol handler's stop (`handler`).
// A connection may finish only once every op and the idle timer are idle,
// no start is running and no queued callback is left.
//
// Transitions (machine: from --event--> to):
//
//   status:      not_started  --start-->      running
//                running      --interrupt-->  interrupted   graceful: output drains, TLS says goodbye
//                running      --terminate-->  terminating   at once: the socket closes
//                interrupted  --terminate-->  terminating
//                interrupted  --finish-->     finished
//                terminating  --finish-->     finished
//
//   op:          idle         --start-->      pending
//                pending      --cancel-->     cancelling    the socket or timer is cancelled
//                cancelling   --cancel-->     cancelling    an interrupt and then a terminate
//                pending      --complete-->   idle
//                cancelling   --complete-->   idle          the completion sees the cancel
//
//   idle_timer:  idle         --arm-->        waiting
//                waiting      --move-->       moving        cancelled to wait again, earlier
//                moving       --move-->       moving
//                stopping     --move-->       moving        a TLS shutdown bounds its own wait
//                waiting      --stop-->       stopping
//                moving       --stop-->       stopping
//                stopping     --stop-->       stopping
//                waiting      --wake-->       idle
//                moving       --wake-->       idle          and is armed again at once
//                stopping     --wake-->       idle
//
//   tls:         undecided    --plain-->      off           the first bytes are no TLS record
//                undecided    --detected-->   detected
//                detected     --handshaken--> established
//                required     --handshaken--> established
//                (set at start: off, undecided, required, or established for
//                an outgoing connection whose handshake ran before)
//
//   input:       open         --backlog-->    paused
//                paused       --backlog-->    paused
//                open         --drain-->      open
//                paused       --drain-->      open
//                open         --refuse-->     closed        the handler refused; output still drains
//                paused       --refuse-->     closed
//
//   handler:     active       --stop-->       stopping      stop_protocol runs, without the lock
//                stopping     --stopped-->    stopped

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tesso/checked_build.h"

#if defined(TESSO_CHECKED_BUILD)
#define TESSO_CHECKED_TRANSITIONS 1
#endif

namespace tesso {
namespace net_utils {
namespace conn_state {

enum class status_event : std::uint8_t { start, interrupt, terminate, finish };

enum class op : std::uint8_t { idle, pending, cancelling };
enum class op_event : std::uint8_t { start, cancel, complete };

enum class timer : std::uint8_t { idle, waiting, moving, stopping };
enum class timer_event : std::uint8_t { arm, move, stop, wake };

enum class tls : std::uint8_t { off, undecided, detected, required, established };
enum class tls_event : std::uint8_t { plain, detected, handshaken };

enum class input : std::uint8_t { open, paused, closed };
enum class input_event : std::uint8_t { backlog, drain, refuse };

enum class handler : std::uint8_t { active, stopping, stopped };
enum class handler_event : std::uint8_t { stop, stopped };

template <class State, class Event>
struct transition {
  State from;
  Event event;
  State to;
};

// The connection's life; its users see the numbers.
enum status_t { not_started = 0, running = 1, interrupted = 2, terminating = 3, finished = 4 };

inline constexpr transition<status_t, status_event> status_table[] = {
    {not_started, status_event::start, running},     {running, status_event::interrupt, interrupted},
    {running, status_event::terminate, terminating}, {interrupted, status_event::terminate, terminating},
    {interrupted, status_event::finish, finished},   {terminating, status_event::finish, finished},
};

inline constexpr transition<op, op_event> op_table[] = {
    {op::idle, op_event::start, op::pending},           {op::pending, op_event::cancel, op::cancelling},
    {op::cancelling, op_event::cancel, op::cancelling}, {op::pending, op_event::complete, op::idle},
    {op::cancelling, op_event::complete, op::idle},
};

inline constexpr transition<timer, timer_event> timer_table[] = {
    {timer::idle, timer_event::arm, timer::waiting},       {timer::waiting, timer_event::move, timer::moving},
    {timer::moving, timer_event::move, timer::moving},     {timer::stopping, timer_event::move, timer::moving},
    {timer::waiting, timer_event::stop, timer::stopping},  {timer::moving, timer_event::stop, timer::stopping},
    {timer::stopping, timer_event::stop, timer::stopping}, {timer::waiting, timer_event::wake, timer::idle},
    {timer::moving, timer_event::wake, timer::idle},       {timer::stopping, timer_event::wake, timer::idle},
};

inline constexpr transition<tls, tls_event> tls_table[] = {
    {tls::undecided, tls_event::plain, tls::off},
    {tls::undecided, tls_event::detected, tls::detected},
    {tls::detected, tls_event::handshaken, tls::established},
    {tls::required, tls_event::handshaken, tls::established},
};

inline constexpr transition<input, input_event> input_table[] = {
    {input::open, input_event::backlog, input::paused}, {input::paused, input_event::backlog, input::paused},
    {input::open, input_event::drain, input::open},     {input::paused, input_event::drain, input::open},
    {input::open, input_event::refuse, input::closed},  {input::paused, input_event::refuse, input::closed},
};

inline constexpr transition<handler, handler_event> handler_table[] = {
    {handler::active, handler_event::stop, handler::stopping},
    {handler::stopping, handler_event::stopped, handler::stopped},
};

// Logs a move that no table allows.
void refused_transition(const char* machine, int from, int event);

template <class State, class Event, std::size_t N>
constexpr bool allowed(const transition<State, Event> (&table)[N], State from, Event event, State* to = nullptr) {
  for (const auto& t : table)
    if (t.from == from && t.event == event) {
      if (to) *to = t.to;
      return true;
    }
  return false;
}

// `state` taken through `event` by `table`; a move the table does not list
// is reported (see above), and the event's first target in the table taken.
template <class State, class Event, std::size_t N>
void move(const char* machine, const transition<State, Event> (&table)[N], State& state, Event event) {
  State to = state;
  if (!allowed(table, state, event, &to)) {
    refused_transition(machine, static_cast<int>(state), static_cast<int>(event));
#if defined(TESSO_CHECKED_TRANSITIONS)
    std::abort();
#endif
    for (const auto& t : table)
      if (t.event == event) {
        to = t.to;
        break;
      }
  }
  state = to;
}

inline void apply(status_t& s, status_event e) { move("status", status_table, s, e); }
inline void apply(timer& s, timer_event e) { move("idle timer", timer_table, s, e); }
inline void apply(tls& s, tls_event e) { move("tls", tls_table, s, e); }
inline void apply(input& s, input_event e) { move("input", input_table, s, e); }
inline void apply(handler& s, handler_event e) { move("handler", handler_table, s, e); }

// One asynchronous step: started, perhaps cancelled, completed once.
struct op_state {
  op value = op::idle;
  bool pending() const noexcept { return value != op::idle; }
  bool cancelling() const noexcept { return value == op::cancelling; }
  void start() { move("op", op_table, value, op_event::start); }
  void cancel() { move("op", op_table, value, op_event::cancel); }
  // True when the step had been cancelled.
  bool complete() {
    const bool was_cancelled = cancelling();
    move("op", op_table, value, op_event::complete);
    return was_cancelled;
  }
};

}  // namespace conn_state
}  // namespace net_utils
}  // namespace tesso
