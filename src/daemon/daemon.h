#pragma once
// One running node: the object graph of its services, its run and its stop.
// The services' headers stay out of here.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace nodetool {
struct ban_list;
}
namespace cryptonote {
struct miner_files;
}

namespace daemonize {

// What the start read of the services' files before the data directory was
// made, handed to them so that what was judged is what they use; a null
// member leaves its service to read its option's file itself.
struct start_reads {
  std::shared_ptr<const nodetool::ban_list> bans;              // --ban-list, for the P2P server
  std::shared_ptr<const cryptonote::miner_files> miner_files;  // the miner's, for its init
};

// SIGINT and SIGTERM are taken from the first line of main on: one during the
// start ends it at its next step, what was opened closing in reverse order;
// one during the run stops the run.
void take_stop_signals();
// Gives the signals their default action back, for a command client's call.
void release_stop_signals();
bool stop_requested();

// Thrown by the step of a start that finds a stop signal came.
class start_interrupted final : public std::exception {
 public:
  const char* what() const noexcept override;
};
void end_start_if_stop_requested();

// The one writer of why a start ended, whether a check refused it or an
// exception ended it later: `cause` as one line on standard error, then,
// when an option is at fault, the line that points at --help.
void tell_start_failure(const std::string& cause, bool option_at_fault);
// The cause said of an exception that is no standard one.
inline constexpr char unknown_start_failure[] = "the start ended on an exception of unknown type";

class t_internals;

class t_daemon final {
 public:
  static void init_options(boost::program_options::options_description& option_spec);

  // Builds the whole graph; an exception leaves nothing half-built.
  // `reads`: the files as the start read them, handed to their services.
  t_daemon(const boost::program_options::variables_map& vm, std::uint16_t public_rpc_port = 0,
           const start_reads& reads = {});
  t_daemon(t_daemon&& other) noexcept;
  t_daemon& operator=(t_daemon&& other) noexcept;
  t_daemon(const t_daemon&) = delete;
  t_daemon& operator=(const t_daemon&) = delete;
  ~t_daemon();

  // Runs the node on the calling thread until it is told to stop; false when
  // an exception ended the run.
  bool run(bool interactive = false);
  // Stops a live daemon from any thread and releases its graph once the run
  // on another thread has left its stop sequence. Throws on a stopped daemon.
  void stop();
  // The same, for two stop paths that may both arrive: true for the one that
  // tore the daemon down, false (without throwing) for a stopped daemon.
  bool try_stop();
  void stop_p2p();
  // Releases the graph of a daemon whose run has returned; false when its
  // store could not be closed cleanly (its last sync failed, logged so).
  bool release();

 private:
  struct run_control;
  // Destroys the services; the last line of a clean stop follows.
  void release_graph();

  std::unique_ptr<t_internals> mp_internals;
  std::unique_ptr<run_control> mp_control;
  std::uint16_t m_public_rpc_port;
};

}  // namespace daemonize
