#pragma once
// Choosing the remote node that answers RPC for a lagging node: a bounded
// list of public nodes with fail counts, handing out one of the best at
// random. The owner serialises every call.

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tesso/net/http_base.h"

namespace cryptonote {
namespace bootstrap_node {

struct node_info {
  std::string address;  // host:port
  boost::optional<tesso::net_utils::http::login> credentials;
};

struct selector {
  virtual ~selector() = default;
  virtual void handle_result(const std::string& address, bool success) = 0;
  virtual boost::optional<node_info> next_node() = 0;
};

class selector_auto : public selector {
 public:
  // Node address to true for the white list, false for the gray one.
  using node_source = std::function<std::map<std::string, bool>()>;
  // 64 random bits per call.
  using random_source = std::function<std::uint64_t()>;

  selector_auto(node_source source, std::size_t node_limit = 1000);

  void handle_result(const std::string& address, bool success) override;
  boost::optional<node_info> next_node() override;

  // Index in [0, k) from 64-bit words by multiply-and-reject; k > 0.
  static std::uint64_t uniform_index(std::uint64_t k, const random_source& random);

  // Deterministic draws where a test needs them.
  void set_random_source(random_source random) { m_random = std::move(random); }

  struct node {
    std::string address;
    std::uint64_t fails;
    void handle_result(bool success);
  };
  struct by_address {};
  struct by_fails {};
  using nodes_container = boost::multi_index_container<
      node, boost::multi_index::indexed_by<
                boost::multi_index::ordered_unique<boost::multi_index::tag<by_address>,
                                                   boost::multi_index::member<node, std::string, &node::address>>,
                boost::multi_index::ordered_non_unique<boost::multi_index::tag<by_fails>,
                                                       boost::multi_index::member<node, std::uint64_t, &node::fails>>>>;

  // (address, fails) in fail order.
  std::vector<std::pair<std::string, std::uint64_t>> nodes_by_fails() const;

 private:
  bool has_at_least_one_good_node() const;
  void append_new_nodes();
  void truncate();

  node_source m_node_source;
  std::size_t m_node_limit;
  nodes_container m_nodes;
  random_source m_random;
};

}  // namespace bootstrap_node
}  // namespace cryptonote
