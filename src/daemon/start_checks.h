#pragma once
// What the servers would meet late in the start, looked at before anything is
// opened or written: each check gives the one line that names the option, the
// port or file and the cause, and is empty when nothing is wrong.

#include <boost/program_options/variables_map.hpp>
#include <string>
#include <vector>

#include "grendax/log_paths.h"

namespace daemonize {

// The listening ports of the RPC servers, the ZMQ RPC server and the ZMQ
// publisher's tcp:// endpoints: two of them on one port, or one another
// program listens on or a connection holds (one in TIME-WAIT among them).
// Each port is tried as its server binds it and closed at once; whoever takes it before the server binds
// still makes the start fail, and this check, run again then, names the port.
std::string listen_refusal(const boost::program_options::variables_map& vm);

// A --data-dir that is no folder, or below something that is none (a file,
// a FIFO): named with what it is, before the log or the lock meets it.
// Empty when it is a folder or can be made.
std::string data_dir_refusal(const std::string& data_dir);

// The key, certificate and CA files the RPC servers' TLS would load, judged
// by the servers' own load: whether the key is the certificate's and whether
// a handshake can use it. Without a pair named, empty: the pair kept in the
// data directory is core_rpc_server::data_dir_pair_refusal's.
std::string tls_file_refusal(const boost::program_options::variables_map& vm);

// What the node keeps in its data directory, for the rule on the log's
// files (el::base::LogPaths): the chain store's folder, whole, and the lock,
// the TLS pair and the names it is written under first, the peer state (of
// every port's folder) and the payments files.
std::vector<el::base::KeptPlace> kept_places(const std::string& data_dir);

// A file or a program an option in `vm` names: the option, the path, how a
// refusal names it, and whether the start reads it with no check before.
struct option_file {
  std::string option;
  std::string path;
  std::string what;
  bool read_unchecked;
};
// Every one, from the one list of such options: the configuration file, the
// TLS key, certificate and CA files, the ban list, the miner's extra
// messages file and its configuration, the ZMQ publisher's sockets, and the
// programs of the block, reorg and block rate notifications.
std::vector<option_file> option_files(const boost::program_options::variables_map& vm);

// kept_places(data_dir), and every other file the node reads or writes: the
// checkpoints file and the default log's record in the data directory, the
// update notice's two files, and each of option_files(vm).
std::vector<el::base::KeptPlace> kept_places(const std::string& data_dir,
                                             const boost::program_options::variables_map& vm);

// A file the start reads by an option with no check before (the ban list,
// the miner's files) that is there but is no regular file: a FIFO would
// hold the start. The line names the option and the file.
std::string read_file_refusal(const boost::program_options::variables_map& vm);

// Where a --log-file would land on a file the node keeps, once every link of
// it and of the kept places is resolved (a hard link to one of them counts
// too), by the rule of el::base::LogPaths::process(). What follows
// "--log-file VALUE: " in the refusal; empty when the log lands elsewhere.
std::string log_on_kept_file(const std::string& log_file);

// A login given as a bare user name (--rpc-login or RPC_LOGIN) has its
// password asked here, once for every RPC server, which then find it in `vm`.
// A password that comes out empty refuses the start: nobody chose it.
std::string complete_rpc_login(boost::program_options::variables_map& vm);

}  // namespace daemonize
