#pragma once
// The JSON texts the node writes with code of its own rather than from a
// field map: the publisher's payloads and the text forms of transactions and
// blocks. Their keys are read from what the node's writers make of sample
// values that hold every kind of input, output and proof.

#include <string>
#include <vector>

namespace rpc_reference {

// One key of a JSON text: its path ("a.b[].c", an array's elements as "[]")
// and the JSON type of its value.
struct json_key {
  std::string path;
  std::string type;
};

// Adds the keys of `json` that `keys` lacks, in the order they appear.
void collect_keys(const std::string& json, std::vector<json_key>& keys);

// The payloads a publisher's writer (named as the sources name it) makes of
// the samples; empty for a writer it does not know.
std::vector<std::string> publisher_payloads(const std::string& writer);

// The JSON text forms of the samples: "transaction" (of every version and
// RingCT type) and "block".
std::vector<std::string> text_forms(const std::string& form);

}  // namespace rpc_reference
