// Lets the idle loop link while the pool relay is not part of the build: the
// relay's own definition takes precedence over this one wherever it is linked.

#include "cryptonote_core/cryptonote_core.h"

namespace cryptonote {

__attribute__((weak)) bool core::relay_txpool_transactions() { return false; }

}  // namespace cryptonote
