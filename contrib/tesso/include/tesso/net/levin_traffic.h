#pragma once
// One info line in "net.p2p.traffic" per levin message passing a P2P
// connection, so that traffic per command can be followed by enabling it.
//
// The context type only needs the stream operator that writes its standard
// "[<connection>] " prefix.

#include <cstdint>
#include <cstdio>

#include "tesso/misc_log_ex.h"

template <class context_t>
void on_levin_traffic(const context_t& context, bool initiator, bool sent, bool error, std::uint64_t bytes,
                      const char* category) {
  MCINFO("net.p2p.traffic", context << bytes << " bytes " << (sent ? "sent" : "received") << (error ? "/corrupt" : "")
                                    << " for category " << category << " initiated by " << (initiator ? "us" : "peer"));
}

template <class context_t>
void on_levin_traffic(const context_t& context, bool initiator, bool sent, bool error, std::uint64_t bytes,
                      std::uint32_t command) {
  // Not even the category text is made when the line would be dropped.
  if (!el::Loggers::allowed(el::Level::Info, "net.p2p.traffic")) return;
  char category[32];
  std::snprintf(category, sizeof(category), "command-%u", static_cast<unsigned>(command));
  on_levin_traffic(context, initiator, sent, error, bytes, category);
}
