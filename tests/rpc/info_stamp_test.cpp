// A warm get_info shares no lock with the other workers: the store's stamp,
// which each kept value is checked against, is read once a call. Each read
// of it asks LMDB for the map's figures, counted here on the calling thread.

#include <dlfcn.h>
#include <lmdb.h>

#include "chain_rpc_fixture.h"

namespace {
thread_local int env_info_calls = 0;
}  // namespace

extern "C" int mdb_env_info(MDB_env* env, MDB_envinfo* info) {
  using env_info_fn = int (*)(MDB_env*, MDB_envinfo*);
  static const env_info_fn next = reinterpret_cast<env_info_fn>(dlsym(RTLD_NEXT, "mdb_env_info"));
  ++env_info_calls;
  return next(env, info);
}

namespace {

using namespace chain_rpc_test;
using namespace cryptonote;

class InfoStamp : public ChainRpcTest {};

TEST_F(InfoStamp, AWarmCallReadsTheStampOnce) {
  add_blocks(1);
  start_both();
  COMMAND_RPC_GET_INFO::request_t req{};
  for (core_rpc_server* server : {normal, restricted}) {
    COMMAND_RPC_GET_INFO::response_t warm{}, res{};
    ASSERT_TRUE(server->on_get_info(req, warm));
    env_info_calls = 0;
    ASSERT_TRUE(server->on_get_info(req, res));
    EXPECT_EQ(env_info_calls, 1) << "reads of the map's figures in a warm get_info";
    EXPECT_EQ(res.height, warm.height);
    EXPECT_EQ(res.database_size, warm.database_size);
  }
}

}  // namespace
