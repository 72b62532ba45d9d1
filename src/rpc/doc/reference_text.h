#pragma once
// The words of the RPC reference that the code cannot give: what a field
// means and in which unit, when the server gives each HTTP answer, what a
// message made at run time says, and the JSON form of each ZMQ type. The
// generator fails when an entry names something the code no longer has, and
// when something the code has lacks its entry.

#include <vector>

namespace rpc_reference {

// A key of a structure's field map ("COMMAND_RPC_X::response_t", "status").
struct meaning {
  const char* record;
  const char* key;
  const char* text;
};

struct explained {
  const char* what;
  const char* text;
};

extern const std::vector<meaning> field_meanings;
// Paths and methods every field of which has a meaning: those a wallet and a miner use.
extern const std::vector<const char*> explained_calls;
// "400 Bad Request": when the server answers so.
extern const std::vector<explained> http_answers;
// "handler|expression": the words for a message the code builds at run time.
extern const std::vector<explained> run_time_messages;
// "handler|error" as the error lists give it: when the call fails so.
extern const std::vector<explained> error_notes;
// A ZMQ type as the field tables name it: its JSON form.
extern const std::vector<explained> zmq_types;

// A key of a JSON text the node writes by hand ("transaction", "[].id").
struct form_key {
  const char* form;
  const char* path;
  const char* text;
  const char* note;
};
extern const std::vector<form_key> json_form_keys;
// "form|path": the form whose keys that key holds, with their own words.
extern const std::vector<explained> json_form_parts;
// A publisher topic: when it is sent and what its JSON value is.
extern const std::vector<explained> zmq_topics;

}  // namespace rpc_reference
