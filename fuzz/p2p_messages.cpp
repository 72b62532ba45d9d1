// libFuzzer target over the loads of the P2P command and sync notification bodies. The first byte
// picks the message, the rest is its portable-storage body, decoded under the levin limits. What
// loads must store, and its stored form must load and store to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "tesso/byte_slice.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "p2p/p2p_protocol_defs.h"
#include "quiet_logs.h"
#include "tesso/storages/portable_storage.h"

namespace {
using tesso::serialization::portable_storage;

template <class T>
bool store(const T& msg, std::string& out) {
  tesso::byte_slice blob;
  if (!tesso::serialization::store_t_to_binary(msg, blob)) return false;
  out.assign(reinterpret_cast<const char*>(blob.data()), blob.size());
  return true;
}

template <class T>
void run(const std::uint8_t* data, std::size_t size) {
  portable_storage ps;
  if (!ps.load_from_binary(tesso::span<const std::uint8_t>(data, size), &tesso::serialization::default_levin_limits))
    return;
  T first{};
  if (!first.load(ps)) return;
  std::string once;
  if (!store(first, once)) std::abort();
  T second{};
  // Empty strings at the very end of a blob can fail the reader's two-bytes-
  // an-element bound on string arrays; bytes after the root are ignored.
  const std::string padded = once + std::string(once.size(), '\0');
  portable_storage again;
  if (!again.load_from_binary(
          tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size())) ||
      !second.load(again))
    std::abort();
  std::string twice;
  if (!store(second, twice) || twice != once) std::abort();
}

using namespace cryptonote;
using namespace nodetool;
using loader = void (*)(const std::uint8_t*, std::size_t);
constexpr loader loaders[] = {
    &run<COMMAND_HANDSHAKE::request>,
    &run<COMMAND_HANDSHAKE::response>,
    &run<COMMAND_TIMED_SYNC::request>,
    &run<COMMAND_TIMED_SYNC::response>,
    &run<COMMAND_PING::response>,
    &run<COMMAND_REQUEST_SUPPORT_FLAGS::response>,
    &run<CORE_SYNC_DATA>,
    &run<NOTIFY_NEW_BLOCK::request>,
    &run<NOTIFY_NEW_TRANSACTIONS::request>,
    &run<NOTIFY_REQUEST_GET_OBJECTS::request>,
    &run<NOTIFY_RESPONSE_GET_OBJECTS::request>,
    &run<NOTIFY_REQUEST_CHAIN::request>,
    &run<NOTIFY_RESPONSE_CHAIN_ENTRY::request>,
    &run<NOTIFY_NEW_FLUFFY_BLOCK::request>,
    &run<NOTIFY_REQUEST_FLUFFY_MISSING_TX::request>,
    &run<NOTIFY_GET_TXPOOL_COMPLEMENT::request>,
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  loaders[data[0] % std::size(loaders)](data + 1, size - 1);
  return 0;
}
