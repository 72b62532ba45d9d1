#pragma once
// The genesis miner transactions of the networks, as the configuration
// holds them; the stage network shares the test network's.

namespace zeld_test {

inline constexpr const char* kMainnetGenesisTx =
    "013c01ff0001808086bdbacdd21a02421af214ad6673342f9a8bdf58b57a471787d00cab2df0c24f6168f055ecaa212101bacbc93b6a8e"
    "e21b336c908a00a05a258523f84ef5a333e11e475382c08b7c30";
inline constexpr const char* kTestnetGenesisTx =
    "013c01ff00018080a7b9df87d502024eb467fd997cbbcb1f7dbfcff1f12bbefe04d1f701740cb2d787ad0a9d9c3758210160be0acb2095"
    "37a1223b9af7c38446e7769411ac1c4f19c42131e1c56ce5f379";

}  // namespace zeld_test
