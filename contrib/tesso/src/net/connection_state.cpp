/*
 * Logs an error for an event that a connection state machine does not allow in its current state;
 * it changes nothing.
 */
#include "tesso/net/connection_state.h"

#include "tesso/misc_log_ex.h"

namespace tesso {
namespace net_utils {
namespace conn_state {

void refused_transition(const char* machine, int from, int event) {
  MCERROR("net", "Connection state " << machine << ": event " << event << " is not allowed in state " << from);
}

}  // namespace conn_state
}  // namespace net_utils
}  // namespace tesso
