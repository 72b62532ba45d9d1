// ZMQ JSON-RPC texts as the node receives them: the envelope is checked, and
// "params" is read into every method's request. What reads writes a body that
// reads again to the same text. Replies are read the way a client reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "rpc/daemon_messages.h"
#include "rpc/message.h"
#include "quiet_logs.h"

namespace {
using namespace cryptonote::rpc;

// Writes the message as JSON text. The round trip below compares these texts, so a message type
// needs no equality operator to be checked.
template <typename M>
std::string body(const M& m) {
  tesso::byte_stream out;
  rapidjson::Writer<tesso::byte_stream> w{out};
  m.toJson(w);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A refusal by the first read is fine, since the params are arbitrary. Once they load, the text
// written from them must load again and write the same text, or the target aborts.
template <typename M>
void read_request(const rapidjson::Value& params) {
  M first;
  try {
    first.fromJson(params);
  } catch (const std::exception&) {
    return;
  }
  const std::string once = body(first);
  M second;
  try {
    // getMessage hands out the params of a parsed envelope, so the text is wrapped in a small
    // valid request before the second read.
    FullMessage again{"{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"x\",\"params\":" + once + "}", true};
    second.fromJson(again.getMessage());
  } catch (const std::exception&) {
    std::abort();
  }
  if (body(second) != once) std::abort();
}

// A refusal is accepted here at either step; the read and the write just have to end in a return
// or a standard exception.
template <typename M>
void read_response(const rapidjson::Value& result) {
  M m;
  try {
    m.fromJson(result);
    (void)body(m);
  } catch (const std::exception&) {
  }
}

#define ZMQ_FUZZ_METHOD(cls)          \
  read_request<cls::Request>(params); \
  read_response<cls::Response>(params)

// The params go to every listed type whatever method the text names, so one input reaches all
// these readers without having to spell a method name.
void every_method(const rapidjson::Value& params) {
  ZMQ_FUZZ_METHOD(GetHeight);
  ZMQ_FUZZ_METHOD(GetBlocksFast);
  ZMQ_FUZZ_METHOD(GetHashesFast);
  ZMQ_FUZZ_METHOD(GetTransactions);
  ZMQ_FUZZ_METHOD(KeyImagesSpent);
  ZMQ_FUZZ_METHOD(GetTxGlobalOutputIndices);
  ZMQ_FUZZ_METHOD(SendRawTx);
  ZMQ_FUZZ_METHOD(SendRawTxHex);
  ZMQ_FUZZ_METHOD(GetBlockHash);
  ZMQ_FUZZ_METHOD(GetLastBlockHeader);
  ZMQ_FUZZ_METHOD(GetBlockHeaderByHash);
  ZMQ_FUZZ_METHOD(GetBlockHeaderByHeight);
  ZMQ_FUZZ_METHOD(GetBlockHeadersByHeight);
  ZMQ_FUZZ_METHOD(GetOutputHistogram);
  ZMQ_FUZZ_METHOD(GetOutputKeys);
  ZMQ_FUZZ_METHOD(GetOutputDistribution);
  ZMQ_FUZZ_METHOD(StartMining);
  ZMQ_FUZZ_METHOD(StopMining);
  ZMQ_FUZZ_METHOD(MiningStatus);
  ZMQ_FUZZ_METHOD(GetInfo);
  ZMQ_FUZZ_METHOD(SaveBC);
  ZMQ_FUZZ_METHOD(GetPeerList);
  ZMQ_FUZZ_METHOD(GetTransactionPool);
  ZMQ_FUZZ_METHOD(SetLogLevel);
  ZMQ_FUZZ_METHOD(HardForkInfo);
  ZMQ_FUZZ_METHOD(GetRPCVersion);
  ZMQ_FUZZ_METHOD(GetFeeEstimate);
}
#undef ZMQ_FUZZ_METHOD
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    // The message gets its own copy because the same text is read again below as a reply, even
    // when this reading throws.
    FullMessage request{std::string{text}, true};
    const std::string method = request.getRequestType();
    (void)is_blocked_in_restricted_mode(method);
    const tesso::byte_slice refused = BAD_REQUEST(method, request.getID());
    (void)refused;
    every_method(request.getMessage());
  } catch (const std::exception& e) {
    (void)BAD_JSON(e.what());
  }
  try {
    FullMessage reply{std::string{text}, false};
    (void)reply.getError();
    (void)reply.getMessage();
  } catch (const std::exception&) {
  }
  return 0;
}
