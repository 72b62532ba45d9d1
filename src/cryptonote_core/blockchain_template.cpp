// The chain manager's block template cache.

#include "cryptonote_core/blockchain.h"
#include "misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

void Blockchain::invalidate_block_template_cache() {
  MDEBUG("Invalidating block template cache");
  m_template_cache_valid = false;
}

}  // namespace cryptonote
