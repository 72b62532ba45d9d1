#pragma once
// What the servers would meet late in the start, looked at before anything is
// opened or written: each check gives the one line that names the option, the
// port or file and the cause, and is empty when nothing is wrong.

#include <boost/program_options/variables_map.hpp>
#include <string>

namespace daemonize {

// The listening ports of the RPC servers, the ZMQ RPC server and the ZMQ
// publisher's tcp:// endpoints: two of them on one port, or one another
// program listens on. Each port is tried as its
// server binds it and closed at once; whoever takes it before the server binds
// still makes the start fail, and this check, run again then, names the port.
std::string listen_refusal(const boost::program_options::variables_map& vm);

// The key, certificate and CA files the RPC servers' TLS would load, judged
// by the servers' own load: whether the key is the certificate's and whether
// a handshake can use it. Without a pair named, the one kept in the data
// directory.
std::string tls_file_refusal(const boost::program_options::variables_map& vm);

// Where a --log-file would land on a file the node keeps in its data
// directory: in the chain store's folder, or on the lock, the TLS pair, the
// peer state or the payments file, once every link of both paths is
// resolved (a hard link to one of them counts too). What follows
// "--log-file VALUE: " in the refusal; empty when the log lands elsewhere.
std::string log_on_kept_file(const boost::program_options::variables_map& vm, const std::string& log_file,
                             const std::string& data_dir);

// A login given as a bare user name (--rpc-login or RPC_LOGIN) has its
// password asked here, once for every RPC server, which then find it in `vm`.
// A password that comes out empty refuses the start: nobody chose it.
std::string complete_rpc_login(boost::program_options::variables_map& vm);

}  // namespace daemonize
