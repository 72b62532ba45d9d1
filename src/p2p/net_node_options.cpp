/*
 * Declares the p2p command-line options and turns their parsed values into the node's state:
 * network type, zones, peers, bans, limits and rates. init_options registers the options, and
 * handle_command_line later runs the reading steps over the variables map. The steps share
 * m_zones: the public zone is set up first, peer addresses may add further zones, and the proxy
 * step then demands a proxy for each of those. In a zone, a null m_connect or an empty m_bind_ip
 * means not configured yet. The setters at the end also adjust limits while the node runs.
 */
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <locale>
#include <stdexcept>

#include "crypto/random.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_core/cryptonote_core_options.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/connection_basic.h"
#include "net/error.h"
#include "tesso/net/levin_base.h"
#include "net/parse.h"
#include "p2p/net_node.h"
#include "p2p/net_node_proxies.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

namespace {

// The two rate defaults are also compared against: set_rate_up_limit and set_rate_down_limit treat
// a value equal to its default as not chosen by the user.
constexpr std::int64_t DEFAULT_LIMIT_RATE_UP = 8192;
constexpr std::int64_t DEFAULT_LIMIT_RATE_DOWN = 32768;
// Stands in for -1, both in the public zone and in set_max_out_peers.
constexpr std::uint32_t DEFAULT_OUT_PEERS = 12;
constexpr std::size_t NOISE_SIZE = 3072;

// Picks the default port by network. networks holds the testnet and stagenet switches in the order
// the option lists them, and testnet wins if both are on. A port the user gave is returned
// unchanged on each network.
std::string resolve_port(std::array<bool, 2> networks, bool defaulted, std::string value) {
  if (networks[0] && defaulted) return std::to_string(cryptonote::get_config(cryptonote::TESTNET).p2p_port);
  if (networks[1] && defaulted) return std::to_string(cryptonote::get_config(cryptonote::STAGENET).p2p_port);
  return value;
}

// Manually added peers have not shaken hands yet, so their entries get a random id. The bytes fill
// the integer directly; byte order does not matter for a random value.
std::uint64_t random_peer_id() {
  std::uint64_t id = 0;
  crypto::generate_random_bytes_thread_safe(sizeof(id), reinterpret_cast<std::uint8_t*>(&id));
  return id;
}

// A peer as host[:port]; the host is looked up later, the port is checked now.
bool is_peer(const std::string& text) {
  std::string host;
  std::string port;
  // Splits the text without a name lookup, so checking the options does not wait on DNS. A name
  // that does not exist passes here and is refused later by append_net_address.
  net::get_network_address_host_and_port(text, host, port);
  return !host.empty() && command_line::is_port(port);
}

// A FAKECHAIN node takes its default port from the MAINNET configuration; the other types use
// their own.
std::uint16_t default_p2p_port(cryptonote::network_type type) {
  return cryptonote::get_config(type == cryptonote::FAKECHAIN ? cryptonote::MAINNET : type).p2p_port;
}

}  // namespace

const command_line::arg_descriptor<std::string> arg_p2p_bind_ip = {
    "p2p-bind-ip", "Interface for p2p network protocol (IPv4)", "0.0.0.0"};
const command_line::arg_descriptor<std::string> arg_p2p_bind_ipv6_address = {
    "p2p-bind-ipv6-address", "Interface for p2p network protocol (IPv6)", "::"};
// The array of two switches is what resolve_port receives as networks. Swapping them would give
// testnet the stagenet port and the other way round.
const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port = {
    "p2p-bind-port",
    "Port for p2p network protocol (IPv4)",
    std::to_string(cryptonote::get_config(cryptonote::MAINNET).p2p_port),
    {{&cryptonote::arg_testnet_on, &cryptonote::arg_stagenet_on}},
    resolve_port,
    false,
    &command_line::is_port};
const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port_ipv6 = {
    "p2p-bind-port-ipv6",
    "Port for p2p network protocol (IPv6)",
    std::to_string(cryptonote::get_config(cryptonote::MAINNET).p2p_port),
    {{&cryptonote::arg_testnet_on, &cryptonote::arg_stagenet_on}},
    resolve_port,
    false,
    &command_line::is_port};
const command_line::arg_descriptor<bool> arg_p2p_use_ipv6 = {"p2p-use-ipv6", "Enable IPv6 for p2p", false};
const command_line::arg_descriptor<bool> arg_p2p_ignore_ipv4 = {"p2p-ignore-ipv4",
                                                                "Ignore unsuccessful IPv4 bind for p2p", false};
// The default of 0 means no separate external port; get_local_node_data then announces the
// listening port.
const command_line::arg_descriptor<std::uint32_t> arg_p2p_external_port = {
    "p2p-external-port", "External port for p2p network protocol (if port forwarding used with NAT)", 0, false,
    &command_line::is_port};
const command_line::arg_descriptor<bool> arg_p2p_allow_local_ip = {
    "allow-local-ip", "Allow local ip add to peer list, mostly in debug purposes", false};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_peer = {
    "add-peer", "Manually add peer to local peerlist", &is_peer};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_priority_node = {
    "add-priority-node", "Specify list of peers to connect to and attempt to keep the connection open", &is_peer};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_exclusive_node = {
    "add-exclusive-node",
    "Specify list of peers to connect to only. If this option is given the options add-priority-node and seed-node "
    "are ignored",
    &is_peer};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_seed_node = {
    "seed-node", "Connect to a node to retrieve peer addresses, and disconnect", &is_peer};
const command_line::arg_descriptor<std::vector<std::string>> arg_tx_proxy = {
    "tx-proxy",
    "Send local txes through proxy: <network-type>,[socks5://[user:pass@]]<socks-ip:port>[,max_connections][,disable_"
    "noise] i.e. \"tor,127.0.0.1:9050,100,disable_noise\"",
    &tx_proxy_refusal};
const command_line::arg_descriptor<std::vector<std::string>> arg_anonymous_inbound = {
    "anonymous-inbound",
    "<hidden-service-address>,<[bind-ip:]port>[,max_connections] i.e. \"x.onion,127.0.0.1:32883,100\"",
    &anonymous_inbound_refusal};
const command_line::arg_descriptor<std::string> arg_ban_list = {"ban-list",
                                                                "Specify ban list file, one IP address per line", ""};
const command_line::arg_descriptor<bool> arg_p2p_hide_my_port = {
    "hide-my-port", "Do not announce yourself as peerlist candidate", false};
const command_line::arg_descriptor<bool> arg_no_sync = {"no-sync", "Don't synchronize the blockchain with other peers",
                                                        false};
const command_line::arg_descriptor<bool> arg_enable_dns_blocklist = {"enable-dns-blocklist",
                                                                     "Apply realtime blocklist from DNS", false};
const command_line::arg_descriptor<bool> arg_no_igd = {"no-igd", "Disable UPnP port mapping", false};
const command_line::arg_descriptor<std::string> arg_igd = {"igd", "UPnP port mapping (disabled)", "disabled"};
// -1 stands for no choice and becomes 12 in read_connection_limits. An explicit 0 is kept as 0.
const command_line::arg_descriptor<std::int64_t> arg_out_peers = {"out-peers", "set max number of out peers", -1};
// Unlike out-peers, -1 is not replaced by a default count; it turns into the largest 32-bit value
// when stored.
const command_line::arg_descriptor<std::int64_t> arg_in_peers = {"in-peers", "set max number of in peers", -1};
const command_line::arg_descriptor<int> arg_tos_flag = {"tos-flag", "set TOS flag", -1};
const command_line::arg_descriptor<std::int64_t> arg_limit_rate_up = {"limit-rate-up", "set limit-rate-up [kB/s]",
                                                                      DEFAULT_LIMIT_RATE_UP};
const command_line::arg_descriptor<std::int64_t> arg_limit_rate_down = {"limit-rate-down", "set limit-rate-down [kB/s]",
                                                                        DEFAULT_LIMIT_RATE_DOWN};
const command_line::arg_descriptor<std::int64_t> arg_limit_rate = {"limit-rate", "set limit-rate [kB/s]", -1};
const command_line::arg_descriptor<bool> arg_pad_transactions = {
    "pad-transactions", "Pad relayed transactions to help defend against traffic volume analysis", false};
const command_line::arg_descriptor<std::uint32_t> arg_max_connections_per_ip = {
    "max-connections-per-ip", "Maximum number of p2p connections allowed from the same IP address", 1};

// The steps of handle_command_line read these values back, so a new option needs both its
// declaration above and a line here. The testnet, stagenet and regtest switches are read there too
// but are not registered here.
void node_server_base::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_p2p_bind_ip);
  command_line::add_arg(desc, arg_p2p_bind_ipv6_address);
  command_line::add_arg(desc, arg_p2p_bind_port, false);
  command_line::add_arg(desc, arg_p2p_bind_port_ipv6, false);
  command_line::add_arg(desc, arg_p2p_use_ipv6);
  command_line::add_arg(desc, arg_p2p_ignore_ipv4);
  command_line::add_arg(desc, arg_p2p_external_port);
  command_line::add_arg(desc, arg_p2p_allow_local_ip);
  command_line::add_arg(desc, arg_p2p_add_peer);
  command_line::add_arg(desc, arg_p2p_add_priority_node);
  command_line::add_arg(desc, arg_p2p_add_exclusive_node);
  command_line::add_arg(desc, arg_p2p_seed_node);
  command_line::add_arg(desc, arg_tx_proxy);
  command_line::add_arg(desc, arg_anonymous_inbound);
  command_line::add_arg(desc, arg_ban_list);
  command_line::add_arg(desc, arg_p2p_hide_my_port);
  command_line::add_arg(desc, arg_no_sync);
  command_line::add_arg(desc, arg_enable_dns_blocklist);
  command_line::add_arg(desc, arg_no_igd);
  command_line::add_arg(desc, arg_igd);
  command_line::add_arg(desc, arg_out_peers);
  command_line::add_arg(desc, arg_in_peers);
  command_line::add_arg(desc, arg_tos_flag);
  command_line::add_arg(desc, arg_limit_rate_up);
  command_line::add_arg(desc, arg_limit_rate_down);
  command_line::add_arg(desc, arg_limit_rate);
  command_line::add_arg(desc, arg_pad_transactions);
  command_line::add_arg(desc, arg_max_connections_per_ip);
}

// Looks up a host name and appends an address for each result, so one name can add several nodes.
// It blocks until the resolver answers. On failure it returns false and leaves seed_nodes as it
// was.
bool append_net_address(std::vector<tesso::net_utils::network_address>& seed_nodes, const std::string& s,
                        std::uint16_t default_port) {
  std::string host = s;
  // host and port start as the whole text and the default port; the split below then writes its
  // parts into them.
  std::string port = std::to_string(default_port);
  net::get_network_address_host_and_port(s, host, port);
  MINFO("Resolving node address: host=" << host << ", port=" << port);

  // A private context is enough because resolve is called synchronously; nothing has to run it.
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  const auto results = resolver.resolve(host, port, boost::asio::ip::tcp::resolver::canonical_name, ec);
  if (ec || results.empty()) {
    // An empty result without an error gets an error code of its own, so the log line below still
    // names a reason.
    if (!ec) ec = boost::asio::error::host_not_found;
    MERROR("Failed to resolve host name '" << host << "': " << ec.message() << ":" << ec.value());
    return false;
  }
  for (const auto& entry : results) {
    const auto endpoint = entry.endpoint();
    if (endpoint.address().is_v4()) {
      const auto bytes = endpoint.address().to_v4().to_bytes();
      std::uint32_t ip = 0;
      // The four bytes are copied as they stand, first octet at the lowest address, instead of
      // being converted to a host integer. to_uint() would reverse them on a little-endian
      // machine.
      std::memcpy(&ip, bytes.data(), sizeof(ip));  // network byte order
      seed_nodes.emplace_back(tesso::net_utils::ipv4_network_address{ip, endpoint.port()});
    } else {
      seed_nodes.emplace_back(tesso::net_utils::ipv6_network_address{endpoint.address().to_v6(), endpoint.port()});
    }
    MINFO("Added node: " << seed_nodes.back().str());
  }
  return true;
}

namespace {

// One body for both overloads below, which differ in the container: a vector or a list. What was
// pushed before a refusal stays in the container.
template <class Container>
bool parse_peers_into(node_server_base& node, const boost::program_options::variables_map& vm,
                      const command_line::arg_descriptor<std::vector<std::string>>& arg, Container& container,
                      cryptonote::network_type nettype) {
  for (const std::string& s : command_line::get_arg(vm, arg)) {
    const std::uint16_t default_port = default_p2p_port(nettype);
    auto address = net::get_network_address(s, default_port);
    if (address) {
      // A literal address may belong to a zone that does not exist yet. Creating it here is what
      // lets add_proxy_zones notice a peer whose zone has no proxy.
      node.add_zone(address->get_zone());
      container.push_back(std::move(*address));
      continue;
    }
    std::vector<tesso::net_utils::network_address> resolved;
    // Whatever does not parse as an address is tried as a host name, for whichever reason the
    // parse failed. add_command_line_peers is stricter.
    if (!append_net_address(resolved, s, default_port)) {
      MERROR("Failed to parse or resolve address from string: " << s);
      return false;
    }
    // No add_zone is needed for these: resolved entries are IPv4 or IPv6, and
    // read_public_zone_options has already made the public zone.
    for (auto& entry : resolved) container.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool node_server_base::parse_peers_and_add_to_container(
    const boost::program_options::variables_map& vm, const command_line::arg_descriptor<std::vector<std::string>>& arg,
    std::vector<tesso::net_utils::network_address>& container) {
  return parse_peers_into(*this, vm, arg, container, m_nettype);
}

bool node_server_base::parse_peers_and_add_to_container(
    const boost::program_options::variables_map& vm, const command_line::arg_descriptor<std::vector<std::string>>& arg,
    std::list<tesso::net_utils::network_address>& container) {
  return parse_peers_into(*this, vm, arg, container, m_nettype);
}

// Reads the options in a fixed order, each step after the one before it; the
// first refusal ends the reading (a step's MERROR says why), and an unreadable
// ban list throws.
bool node_server_base::handle_command_line(const boost::program_options::variables_map& vm) {
  // Read once and handed to both steps that build notifiers, so that the public zone and the
  // proxied zones pad alike.
  const bool pad_txs = command_line::get_arg(vm, arg_pad_transactions);
  // Must come first: it sets m_nettype, from which the peer steps take their default port, and it
  // creates the public zone.
  read_public_zone_options(vm, pad_txs);
  if (!add_command_line_peers(vm)) return false;
  if (!add_listed_nodes(vm)) return false;
  // A list handed to the node beforehand takes precedence, and the file named by the option is
  // then not read at all.
  if (m_given_ban_list)
    apply_ban_list(*m_given_ban_list);
  else if (!command_line::is_arg_defaulted(vm, arg_ban_list))
    apply_ban_list(read_ban_list(command_line::get_arg(vm, arg_ban_list)));
  read_connection_limits(vm);
  // Runs after the peer steps, because it checks the zones their addresses have added, and before
  // the inbound step, which counts the zones that exist by then.
  if (!add_proxy_zones(vm, pad_txs)) return false;
  if (!add_anonymous_inbounds(vm)) return false;
  m_max_conns_per_ip = command_line::get_arg(vm, arg_max_connections_per_ip);
  return true;
}

// The network type, the public zone's binds and the node's own address
// options, then the public zone's notifier. Refuses nothing.
void node_server_base::read_public_zone_options(const boost::program_options::variables_map& vm, bool pad_txs) {
  using tesso::net_utils::zone;

  const bool testnet = command_line::get_arg(vm, cryptonote::arg_testnet_on);
  const bool stagenet = command_line::get_arg(vm, cryptonote::arg_stagenet_on);
  const bool regtest = command_line::get_arg(vm, cryptonote::arg_regtest_on);
  // If several switches are given, testnet wins over stagenet and stagenet over regtest.
  m_nettype = testnet    ? cryptonote::TESTNET
              : stagenet ? cryptonote::STAGENET
              : regtest  ? cryptonote::FAKECHAIN
                         : cryptonote::MAINNET;

  // operator[] creates the zone on first use, so the later steps find it in place.
  network_zone& public_zone = m_zones[zone::public_];
  // Besides choosing how to dial, a set m_connect marks the zone as configured. Left null, the
  // public zone would be refused by add_proxy_zones.
  public_zone.m_connect = &public_connect;
  public_zone.m_bind_ip = command_line::get_arg(vm, arg_p2p_bind_ip);
  public_zone.m_bind_ipv6 = command_line::get_arg(vm, arg_p2p_bind_ipv6_address);
  public_zone.m_port = command_line::get_arg(vm, arg_p2p_bind_port);
  public_zone.m_port_ipv6 = command_line::get_arg(vm, arg_p2p_bind_port_ipv6);
  // Lets this zone announce its port and RPC values in get_local_node_data and ping back the ports
  // announced to it.
  public_zone.m_can_pingback = true;

  m_external_port = command_line::get_arg(vm, arg_p2p_external_port);
  m_allow_local_ip = command_line::get_arg(vm, arg_p2p_allow_local_ip);

  if (!command_line::is_arg_defaulted(vm, arg_igd))
    MWARNING("UPnP port mapping support was removed. The --igd option is currently non-functional.");

  // This node never talks to peers; only the tests of the online paths keep it online.
  m_offline = !m_keep_online_for_tests;

  m_use_ipv6 = command_line::get_arg(vm, arg_p2p_use_ipv6);
  // The option is phrased the other way round: without --p2p-ignore-ipv4 the IPv4 bind is
  // required.
  m_require_ipv4 = !command_line::get_arg(vm, arg_p2p_ignore_ipv4);

  // Comes last because it is handed the zone after the fields above are filled. The empty braces
  // pass no noise; noise is made in add_proxy_zones alone.
  build_notifier(zone::public_, public_zone, {}, pad_txs);
}

// Each --add-peer, as an address or a host name resolved now, into the
// command-line peers with a random id. Needs the network type; refuses a
// name that does not resolve and an address of no known kind.
bool node_server_base::add_command_line_peers(const boost::program_options::variables_map& vm) {
  for (const std::string& s : command_line::get_arg(vm, arg_p2p_add_peer)) {
    const std::uint64_t id = random_peer_id();
    const std::uint16_t default_port = default_p2p_port(m_nettype);
    auto address = net::get_network_address(s, default_port);
    if (address) {
      add_zone(address->get_zone());
      // The zeros leave the fields after the id, such as the time last seen, without a value.
      m_command_line_peers.push_back(peerlist_entry{std::move(*address), id, 0, 0, 0, 0});
    } else if (address.error() == net::error::address_not_supported) {
      // Just this one error leads to a name lookup. Other parse errors fall to the branch below
      // and refuse the option.
      std::vector<tesso::net_utils::network_address> resolved;
      if (!append_net_address(resolved, s, default_port)) {
        MERROR("Failed to parse or resolve address from string: " << s);
        return false;
      }
      // Each resolved address becomes its own entry with a fresh id, so two hosts behind one name
      // do not share an id.
      for (auto& entry : resolved)
        m_command_line_peers.push_back(peerlist_entry{std::move(entry), random_peer_id(), 0, 0, 0, 0});
    } else {
      MERROR("Bad address (\"" << s << "\"): " << address.error().message());
      return false;
    }
  }
  return true;
}

// The exclusive, priority and seed nodes, each list only when given; the
// seed list is filled under its lock. Refuses a name that does not resolve.
bool node_server_base::add_listed_nodes(const boost::program_options::variables_map& vm) {
  network_zone& public_zone = m_zones[tesso::net_utils::zone::public_];
  if (!command_line::get_arg(vm, arg_p2p_add_exclusive_node).empty() &&
      !parse_peers_and_add_to_container(vm, arg_p2p_add_exclusive_node, m_exclusive_peers))
    return false;
  if (!command_line::get_arg(vm, arg_p2p_add_priority_node).empty() &&
      !parse_peers_and_add_to_container(vm, arg_p2p_add_priority_node, m_priority_peers))
    return false;
  if (!command_line::get_arg(vm, arg_p2p_seed_node).empty()) {
    // Held while the names resolve, so another user of the seed list may wait for DNS here but
    // does not meet a half-filled list.
    tools::lock_guard lock(public_zone.m_seed_lock);
    if (!parse_peers_and_add_to_container(vm, arg_p2p_seed_node, public_zone.m_seed_nodes)) return false;
  }
  return true;
}

// Parses the file into subnets, hosts and unreadable lines without banning anything;
// apply_ban_list does that. A bad line does not stop the reading, whereas a missing or unreadable
// file throws.
ban_list read_ban_list(const std::string& path) {
  boost::system::error_code ec;
  const auto status = boost::filesystem::status(path, ec);
  if (ec || !boost::filesystem::exists(status)) {
    // status can report a missing file without an error code, so one is supplied for the message.
    if (!ec) ec = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
    throw std::runtime_error("Can't find ban list file " + path + " - " + ec.message());
  }
  // The read never waits on what is there: a FIFO, say, is refused at once.
  const tesso::file_io_utils::file_read read = tesso::file_io_utils::read_file(path, ban_list_max_size);
  if (read.error != 0)
    throw std::runtime_error("Failed to read ban list file " + path + " - it " +
                             tesso::file_io_utils::read_failure_text(read, ban_list_max_size));
  const std::string& banned_ips = read.bytes;

  ban_list list;
  std::size_t start = 0;
  // The comparison includes the size, so text after the last line break is read too. For 5 bytes
  // ending in a line break, end is 4 and start becomes 5; one more pass sees an empty line, start
  // becomes 6 and the loop ends. An empty file takes a single pass.
  while (start <= banned_ips.size()) {
    std::size_t end = banned_ips.find('\n', start);
    if (end == std::string::npos) end = banned_ips.size();
    std::string line = banned_ips.substr(start, end - start);
    start = end + 1;
    // The comment goes before the trim, so that blanks between an entry and its # are removed as
    // well, and a line with nothing but a comment ends up empty.
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // This also removes the carriage return that a file with CRLF line ends leaves on every line.
    boost::algorithm::trim(line, std::locale());
    if (line.empty()) continue;

    // The subnet form is tried first, and a line it does not accept is tried as a single address.
    // Port 0 is the default, as a ban entry needs no port.
    if (auto subnet = net::get_ipv4_subnet_address(line, false)) {
      list.subnets.push_back(*subnet);
    } else if (auto address = net::get_network_address(line, 0)) {
      list.hosts.push_back(std::move(*address));
    } else {
      list.invalid_lines.push_back(std::move(line));
    }
  }
  return list;
}

// Bans for ever every host and subnet of the list; its lines that are neither are logged here, in the node's log.
void node_server_base::apply_ban_list(const ban_list& list) {
  // Invalid lines are reported and skipped; the valid entries of the same list still take effect.
  for (const std::string& line : list.invalid_lines) MERROR("Invalid IP address or IPv4 subnet: " << line);
  for (const auto& subnet : list.subnets) block_subnet(subnet, BAN_FOREVER);
  for (const auto& host : list.hosts) block_host(host, BAN_FOREVER, false);
}

// The node's own announcement and sync switches, the public zone's
// connection counts, the ToS flag and the rate limits. Refuses nothing.
void node_server_base::read_connection_limits(const boost::program_options::variables_map& vm) {
  using tesso::net_utils::zone;
  network_zone& public_zone = m_zones[zone::public_];

  // The switch can turn hiding on but not off, so a value set before the options are read
  // survives. no-sync works the same way.
  if (command_line::get_arg(vm, arg_p2p_hide_my_port)) m_hide_my_port = true;
  if (command_line::get_arg(vm, arg_no_sync)) payload().set_no_sync(true);
  m_use_dns_blocklist = command_line::get_arg(vm, arg_enable_dns_blocklist);

  const std::int64_t out_peers = command_line::get_arg(vm, arg_out_peers);
  // -1 becomes 12; a given 8 stays 8. The same number goes to the zone and to the sync handler, so
  // the two agree on the public limit.
  const std::uint32_t out_max = out_peers == -1 ? DEFAULT_OUT_PEERS : static_cast<std::uint32_t>(out_peers);
  public_zone.m_config.m_net_config.max_out_connections = out_max;
  payload().set_max_out_peers(zone::public_, out_max);
  // The default of -1 wraps to 4294967295 here, which in practice means no limit on incoming
  // peers.
  public_zone.m_config.m_net_config.max_in_connections =
      static_cast<std::uint32_t>(command_line::get_arg(vm, arg_in_peers));

  // The order of the rate calls matters: set_rate_limit comes last because it reads the two flags
  // that the up and down setters leave behind.
  set_tos_flag(vm, command_line::get_arg(vm, arg_tos_flag));
  set_rate_up_limit(vm, command_line::get_arg(vm, arg_limit_rate_up));
  set_rate_down_limit(vm, command_line::get_arg(vm, arg_limit_rate_down));
  set_rate_limit(vm, command_line::get_arg(vm, arg_limit_rate));
}

// A zone for each --tx-proxy, dialled through its proxy, with its notifier.
// Refuses a zone listed twice, and a zone that has peers but no proxy.
bool node_server_base::add_proxy_zones(const boost::program_options::variables_map& vm, bool pad_txs) {
  // An empty result means the option text was refused, which is not the same as an empty list:
  // without --tx-proxy the loop has nothing to do and the check of the zones below still runs.
  const auto proxies = get_proxies(vm);
  if (!proxies) return false;
  tesso::byte_slice noise;  // one copy of the bytes for every zone that sends it
  for (const proxy& set : *proxies) {
    network_zone& zone = add_zone(set.target_zone);
    // A zone that a peer option has already added is fine, as its m_connect is still null. It is
    // set only once a proxy, or the public setup, has claimed the zone.
    if (zone.m_connect != nullptr) {
      MERROR("Listed --" << arg_tx_proxy.name << " twice with " << tesso::net_utils::zone_to_string(set.target_zone));
      return false;
    }
    zone.m_connect = &socks_connect;
    zone.m_proxy = set.proxy_endpoint;
    // the zone falls back to 12, the sync handler gets the value as given
    set_max_out_peers(zone, set.max_connections);
    payload().set_max_out_peers(set.target_zone, static_cast<std::uint32_t>(set.max_connections));

    tesso::byte_slice zone_noise;
    if (set.send_noise) {
      // Built when the first zone asks for it, so a run with disable_noise everywhere does not
      // make it. share() then hands out further references to the same bytes.
      if (noise.empty()) noise = tesso::levin::make_noise_notify(NOISE_SIZE);
      zone_noise = noise.share();
    }
    build_notifier(set.target_zone, zone, std::move(zone_noise), pad_txs);
  }

  // Runs after all proxies are in place, so the order of the options does not matter. What is
  // still null here came from a peer address alone and could not be dialled.
  for (auto& entry : m_zones) {
    if (entry.second.m_connect == nullptr) {
      MERROR("Set outgoing peer for " << tesso::net_utils::zone_to_string(entry.first) << " but did not set --"
                                      << arg_tx_proxy.name);
      return false;
    }
  }
  return true;
}

// The bind of each --anonymous-inbound zone and its own address. Refuses a
// zone listed twice, and an inbound zone when no --tx-proxy was given.
bool node_server_base::add_anonymous_inbounds(const boost::program_options::variables_map& vm) {
  const auto inbounds = get_anonymous_inbounds(vm);
  if (!inbounds) return false;
  // Counted before the loop, because add_zone below may add zones and would spoil the count. A
  // value of 1 means that just the public zone exists.
  const std::size_t zones_before = m_zones.size();
  for (const anonymous_inbound& set : *inbounds) {
    const tesso::net_utils::zone key = set.own_address.get_zone();
    network_zone& zone = add_zone(key);
    // The bind address doubles as the mark that an earlier --anonymous-inbound has set this zone
    // up.
    if (!zone.m_bind_ip.empty()) {
      MERROR("Listed --" << arg_anonymous_inbound.name << " twice with " << tesso::net_utils::zone_to_string(key)
                         << " network");
      return false;
    }
    // Another proxied zone is enough: with one --tx-proxy zone the count is 2, and an inbound zone
    // of a different kind is accepted without a proxy of its own.
    if (zone.m_connect == nullptr && zones_before <= 1) {
      MERROR("Listed --" << arg_anonymous_inbound.name << " without listing any --" << arg_tx_proxy.name
                         << ". The latter is necessary for sending local txes over anonymity networks");
      return false;
    }
    zone.m_bind_ip = set.local_ip;
    zone.m_port = set.local_port;
    zone.m_server.assign_default_remote(set.default_remote);
    // handle_timed_sync offers this address to peers of the same zone.
    zone.m_own_address = set.own_address;
    set_max_in_peers(zone, set.max_connections);
  }
  return true;
}

bool node_server_base::set_tos_flag(const boost::program_options::variables_map&, int flag) {
  // -1 leaves the connections' ToS setting untouched, unlike the rate setters, where -1 applies a
  // default.
  if (flag == -1) return true;
  tesso::net_utils::connection_basic::set_tos_flag(flag);
  MDEBUG("Set ToS flag  " << flag);
  return true;
}

bool node_server_base::set_rate_up_limit(const boost::program_options::variables_map&, std::int64_t limit) {
  // Must be worked out before -1 is replaced below. 500 sets the flag; -1 and 8192 do not, and
  // set_rate_limit may then replace the rate.
  m_limit_up_set = limit != -1 && limit != DEFAULT_LIMIT_RATE_UP;
  if (limit == -1) limit = DEFAULT_LIMIT_RATE_UP;
  tesso::net_utils::connection_basic::set_rate_up_limit(static_cast<std::uint64_t>(limit));
  MINFO("Set limit-up to " << limit << " kB/s");
  return true;
}

bool node_server_base::set_rate_down_limit(const boost::program_options::variables_map&, std::int64_t limit) {
  // The same rule with the download default: 500 sets the flag, -1 and 32768 do not.
  m_limit_down_set = limit != -1 && limit != DEFAULT_LIMIT_RATE_DOWN;
  if (limit == -1) limit = DEFAULT_LIMIT_RATE_DOWN;
  tesso::net_utils::connection_basic::set_rate_down_limit(static_cast<std::uint64_t>(limit));
  MINFO("Set limit-down to " << limit << " kB/s");
  return true;
}

// Fills in the directions that have no rate of their own. With limit-rate 100 and limit-rate-up
// 500, up stays at 500 and down becomes 100. With -1 and no single rates, 8192 and 32768 are
// applied again.
bool node_server_base::set_rate_limit(const boost::program_options::variables_map&, std::int64_t limit) {
  const std::int64_t up = limit == -1 ? DEFAULT_LIMIT_RATE_UP : limit;
  const std::int64_t down = limit == -1 ? DEFAULT_LIMIT_RATE_DOWN : limit;
  if (!m_limit_up_set) {
    tesso::net_utils::connection_basic::set_rate_up_limit(static_cast<std::uint64_t>(up));
    MINFO("Set limit-up to " << up << " kB/s");
  }
  if (!m_limit_down_set) {
    tesso::net_utils::connection_basic::set_rate_down_limit(static_cast<std::uint64_t>(down));
    MINFO("Set limit-down to " << down << " kB/s");
  }
  return true;
}

// No default is put in for -1, which is stored as 4294967295.
bool node_server_base::set_max_in_peers(network_zone& zone, std::int64_t max) {
  zone.m_config.m_net_config.max_in_connections = static_cast<std::uint32_t>(max);
  return true;
}

// Here -1 becomes 12. This sets the zone's own limit only; callers tell the sync handler
// separately.
bool node_server_base::set_max_out_peers(network_zone& zone, std::int64_t max) {
  zone.m_config.m_net_config.max_out_connections = max == -1 ? DEFAULT_OUT_PEERS : static_cast<std::uint32_t>(max);
  return true;
}

// Looks the zone up with find, since operator[] would create it and cannot be used in a const
// method. Without a public zone the answer is 0.
std::uint32_t node_server_base::get_max_in_public_peers() const {
  const auto it = m_zones.find(tesso::net_utils::zone::public_);
  return it == m_zones.end() ? 0 : it->second.m_config.m_net_config.max_in_connections.load();
}

std::uint32_t node_server_base::get_max_out_public_peers() const {
  const auto it = m_zones.find(tesso::net_utils::zone::public_);
  return it == m_zones.end() ? 0 : it->second.m_config.m_net_config.max_out_connections.load();
}

// Changes the limit while the node runs and drops the surplus. With 20 incoming connections and a
// count of 15, 20 - 15 = 5 are closed. Without a public zone nothing happens.
void node_server_base::change_max_in_public_peers(std::uint64_t count) {
  const auto it = m_zones.find(tesso::net_utils::zone::public_);
  if (it == m_zones.end()) return;
  const std::uint64_t current = it->second.registry().get_in_connections_count();
  it->second.m_config.m_net_config.max_in_connections = static_cast<std::uint32_t>(count);
  // The test also protects the unsigned subtraction, which would wrap to a huge number if count
  // were above current.
  if (count < current) it->second.registry().delete_connections(current - count, true);
}

void node_server_base::change_max_out_public_peers(std::uint64_t count) {
  const auto it = m_zones.find(tesso::net_utils::zone::public_);
  if (it == m_zones.end()) return;
  const std::uint64_t current = it->second.registry().get_out_connections_count();
  it->second.m_config.m_net_config.max_out_connections = static_cast<std::uint32_t>(count);
  // false selects outgoing connections, as true selects incoming ones above. The new limit is
  // stored first, so it already holds while the surplus is closed.
  if (count < current) it->second.registry().delete_connections(current - count, false);
  // The sync handler keeps a limit of its own for outgoing peers, as read_connection_limits shows,
  // so it has to be told about the change as well.
  payload().set_max_out_peers(tesso::net_utils::zone::public_, static_cast<std::uint32_t>(count));
}

}  // namespace nodetool
