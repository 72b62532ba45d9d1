// Definitions of the server template; included by abstract_tcp_server2.inl.

namespace tesso {
namespace net_utils {

template <class T>
boosted_tcp_server<T>::boosted_tcp_server(t_connection_type connection_type)
    : m_state(std::make_shared<shared_state>()),
      m_own_io_context(new worker()),
      m_io_context(m_own_io_context->io_context),
      m_acceptor_ipv4(m_io_context),
      m_acceptor_ipv6(m_io_context),
      m_accept_retry_ipv4(m_io_context),
      m_accept_retry_ipv6(m_io_context),
      m_stop_requested(false),
      m_port_ipv4(0),
      m_port_ipv6(0),
      m_ipv6_enabled(false),
      m_ipv4_required(false),
      m_worker_count(0),
      m_connection_type(connection_type),
      m_next_thread_number(0) {
  create_server_type_map();
  m_threads_prefix = "NET";
}

template <class T>
boosted_tcp_server<T>::boosted_tcp_server(boost::asio::io_context& external_io_context,
                                          t_connection_type connection_type)
    : m_state(std::make_shared<shared_state>()),
      m_io_context(external_io_context),
      m_acceptor_ipv4(m_io_context),
      m_acceptor_ipv6(m_io_context),
      m_accept_retry_ipv4(m_io_context),
      m_accept_retry_ipv6(m_io_context),
      m_stop_requested(false),
      m_port_ipv4(0),
      m_port_ipv6(0),
      m_ipv6_enabled(false),
      m_ipv4_required(false),
      m_worker_count(0),
      m_connection_type(connection_type),
      m_next_thread_number(0) {
  create_server_type_map();
  m_threads_prefix = "NET";
}

template <class T>
boosted_tcp_server<T>::~boosted_tcp_server() {
  send_stop_signal();
  timed_wait_server_stop(10000);
}

template <class T>
void boosted_tcp_server<T>::create_server_type_map() {
  m_server_type_map["NET"] = e_connection_type_NET;
  m_server_type_map["RPC"] = e_connection_type_RPC;
  m_server_type_map["P2P"] = e_connection_type_P2P;
}

template <class T>
void boosted_tcp_server<T>::set_threads_prefix(const std::string& prefix_name) {
  m_threads_prefix = prefix_name;
  auto it = m_server_type_map.find(prefix_name);
  if (it == m_server_type_map.end()) throw std::runtime_error("Unknown prefix/server type:" + prefix_name);
  MCINFO("net", "Set server type to: " << static_cast<int>(it->second) << " from name: " << m_threads_prefix
                                       << ", prefix_name = " << prefix_name);
}

template <class T>
typename boosted_tcp_server<T>::connection_ptr boosted_tcp_server<T>::new_connection(ssl_support_t ssl_support,
                                                                                     t_connection_context&& ctx) {
  return connection_ptr(new connection<T>(m_io_context, m_state, m_connection_type, ssl_support, std::move(ctx)));
}

// The next accepted connection's socket, on the next worker's context in turn when they are spread.
template <class T>
typename boosted_tcp_server<T>::connection_ptr boosted_tcp_server<T>::accepted_connection(ssl_support_t ssl_support) {
  if (m_worker_contexts.empty()) return new_connection(ssl_support);
  boost::asio::io_context& io = worker_context(m_next_context++);
  return connection_ptr(new connection<T>(io, m_state, m_connection_type, ssl_support));
}

template <class T>
boost::asio::io_context& boosted_tcp_server<T>::worker_context(std::size_t worker) {
  const std::size_t n = worker % (m_worker_contexts.size() + 1);
  return n == 0 ? m_io_context : m_worker_contexts[n - 1]->io_context;
}

namespace tcp_detail {
// How long every runner of a context may be in handlers, no handler ending,
// before the context gets a rescuer; and after how many quiet ticks the
// watcher sleeps until a handler starts.
constexpr std::chrono::milliseconds rescue_tick{1};
constexpr unsigned watcher_quiet_ticks = 200;

inline bool parse_port(const std::string& text, std::uint32_t& port) {
  if (text.empty()) {
    port = 0;
    return true;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // the resolver would keep the low 16 bits and listen elsewhere
    if (value > std::numeric_limits<std::uint16_t>::max()) return false;
  }
  port = static_cast<std::uint32_t>(value);
  return true;
}
}  // namespace tcp_detail

template <class T>
bool boosted_tcp_server<T>::init_server(const std::string& port, const std::string& address,
                                        const std::string& port_ipv6, const std::string& address_ipv6, bool use_ipv6,
                                        bool require_ipv4, ssl_options_t ssl_options) {
  std::uint32_t p = 0, p6 = 0;
  if (!tcp_detail::parse_port(port, p)) {
    MCERROR("net", "Failed to convert port no = " << port);
    return false;
  }
  if (!tcp_detail::parse_port(port_ipv6, p6)) {
    MCERROR("net", "Failed to convert port no = " << port_ipv6);
    return false;
  }
  return init_server(p, address, p6, address_ipv6, use_ipv6, require_ipv4, std::move(ssl_options));
}

template <class T>
bool boosted_tcp_server<T>::init_server(std::uint32_t port, const std::string& address, std::uint32_t port_ipv6,
                                        const std::string& address_ipv6, bool use_ipv6, bool require_ipv4,
                                        ssl_options_t ssl_options) {
  try {
    m_stop_requested = false;
    m_port_ipv4 = port;
    m_port_ipv6 = port_ipv6;
    m_address_ipv4 = address;
    m_address_ipv6 = address_ipv6;
    m_ipv6_enabled = use_ipv6;
    m_ipv4_required = require_ipv4;
    if (ssl_options) {
      m_state->m_ssl_options = std::move(ssl_options);
      m_state->m_ssl_context = m_state->m_ssl_options.create_context();
    }
    std::string error_ipv4, error_ipv6;
    boost::asio::ip::tcp::resolver resolver(m_io_context);
    try {
      const auto results =
          resolver.resolve(address, std::to_string(port), boost::asio::ip::tcp::resolver::canonical_name);
      const boost::asio::ip::tcp::endpoint endpoint = *results.begin();
      m_acceptor_ipv4.open(endpoint.protocol());
      // A restart binds while connections of the last run sit in TIME_WAIT;
      // a port that a live listener holds is still refused.
      m_acceptor_ipv4.set_option(boost::asio::socket_base::reuse_address(true));
      m_acceptor_ipv4.bind(endpoint);
      m_acceptor_ipv4.listen(boost::asio::socket_base::max_listen_connections);
      m_port_ipv4 = m_acceptor_ipv4.local_endpoint().port();
      MCDEBUG("net", "start accept (IPv4)");
      m_pending_connection_ipv4 = accepted_connection(m_state->m_ssl_options.m_support);
      m_acceptor_ipv4.async_accept(m_pending_connection_ipv4->tcp_socket(),
                                   [this](const boost::system::error_code& e) { handle_accept_ipv4(e); });
    } catch (const std::exception& e) {
      error_ipv4 = address + ":" + std::to_string(port) + ": " + e.what();
      boost::system::error_code ignored;
      m_acceptor_ipv4.close(ignored);
    }
    if (!error_ipv4.empty()) {
      MCERROR("net", "Failed to bind IPv4: " << error_ipv4);
      if (require_ipv4) throw std::runtime_error("Failed to bind IPv4 " + error_ipv4 + " (set to required)");
    }
    if (use_ipv6) {
      const std::uint32_t port6 = port_ipv6 ? port_ipv6 : port;
      try {
        const auto results =
            resolver.resolve(address_ipv6, std::to_string(port6), boost::asio::ip::tcp::resolver::canonical_name);
        const boost::asio::ip::tcp::endpoint endpoint = *results.begin();
        m_acceptor_ipv6.open(endpoint.protocol());
        m_acceptor_ipv6.set_option(boost::asio::ip::v6_only(true));
        m_acceptor_ipv6.set_option(boost::asio::socket_base::reuse_address(true));
        m_acceptor_ipv6.bind(endpoint);
        m_acceptor_ipv6.listen(boost::asio::socket_base::max_listen_connections);
        m_port_ipv6 = m_acceptor_ipv6.local_endpoint().port();
        MCDEBUG("net", "start accept (IPv6)");
        m_pending_connection_ipv6 = accepted_connection(m_state->m_ssl_options.m_support);
        m_acceptor_ipv6.async_accept(m_pending_connection_ipv6->tcp_socket(),
                                     [this](const boost::system::error_code& e) { handle_accept_ipv6(e); });
      } catch (const std::exception& e) {
        error_ipv6 = "[" + address_ipv6 + "]:" + std::to_string(port6) + ": " + e.what();
        boost::system::error_code ignored;
        m_acceptor_ipv6.close(ignored);
      }
      if (!error_ipv6.empty()) {
        MCERROR("net", "Failed to bind IPv6: " << error_ipv6);
        if (!error_ipv4.empty())
          throw std::runtime_error("Failed to bind IPv4 " + error_ipv4 + " and IPv6 " + error_ipv6);
      }
    }
    // a server that listens on nothing has not started
    if (!error_ipv4.empty() && !use_ipv6) throw std::runtime_error("Failed to bind IPv4 " + error_ipv4);
    return true;
  } catch (const std::exception& e) {
    MCFATAL("net", "Error starting server: " << e.what());
    return false;
  } catch (...) {
    MCFATAL("net", "Error starting server");
    return false;
  }
}

template <class T>
void boosted_tcp_server<T>::run_context(boost::asio::io_context& io) {
  while (!m_stop_requested) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      MCERROR("net", "Exception at server worker thread, what=" << e.what());
    } catch (...) {
      MCERROR("net", "Exception at server worker thread, unknown execption");
    }
  }
}

template <class T>
bool boosted_tcp_server<T>::worker_thread(std::size_t context) {
  try {
    const std::uint32_t number = m_next_thread_number++;
    worker_of() = this;
    set_log_thread_name("[" + m_threads_prefix + std::to_string(number) + "]");
    context_load* load = m_loads.empty() ? nullptr : m_loads[context].get();
    current_context_runner() = {load, false};
    if (load) load->runners.fetch_add(1);
    run_context(worker_context(context));
    if (load) load->runners.fetch_sub(1);
    current_context_runner() = {};
    return true;
  }
  TCP_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::worker_thread", false)
}

template <class T>
unsigned boosted_tcp_server<T>::worker_handlers() const {
  unsigned held = 0;
  for (const auto& load : m_loads) held += load->in_handler.load();
  return held;
}

// Each tick, a context whose every runner is in a handler, none having ended
// since the last tick, is handed to a parked rescuer, unless the workers'
// handlers and the rescuers at work would then outnumber the workers: a
// request then waits, as on any server whose workers are all busy. Every
// rescuer at work counts, in a handler or not, since it may take one at any
// moment; so does each one handed a context within the tick.
template <class T>
void boosted_tcp_server<T>::watch_contexts() {
  worker_of() = this;
  set_log_thread_name("[" + m_threads_prefix + "_WATCH]");
  const std::vector<rescuer*> pool = start_rescuers();
  std::vector<std::uint64_t> seen(m_loads.size(), 0);
  std::vector<bool> nudged(m_loads.size(), false);
  unsigned quiet = 0;
  auto held_total = [this] {
    unsigned held = 0;
    for (const auto& load : m_loads) held += load->held();
    return held;
  };
  for (;;) {
    {
      tools::unique_lock<tools::mutex> lock(m_bell.lock);
      if (m_stop_requested || m_io_context.stopped()) break;
      if (quiet < tcp_detail::watcher_quiet_ticks) {
        m_bell.wake.wait_for(lock, tcp_detail::rescue_tick);
      } else {
        // A handler that starts after this store sees it and rings; one that
        // started before is in the count read after it.
        m_bell.parked.store(true);
        if (held_total() == 0)
          while (m_bell.parked.load() && !m_stop_requested && !m_io_context.stopped()) m_bell.wake.wait(lock);
        m_bell.parked.store(false);
        quiet = 0;
      }
      if (m_stop_requested || m_io_context.stopped()) break;
    }
    m_watcher_ticks.fetch_add(1, std::memory_order_relaxed);
    unsigned at_work = worker_handlers() + m_rescuing.load();
    bool busy = false;
    for (std::size_t i = 0; i < m_loads.size(); ++i) {
      context_load& load = *m_loads[i];
      const unsigned held = load.held();
      const unsigned runners = load.runners.load();
      const std::uint64_t finished = load.finished.load();
      busy = busy || held > 0 || finished != seen[i];
      if (held > 0 && held >= runners && finished == seen[i] && at_work < m_worker_count && hand_over(pool, i))
        ++at_work;
      // A worker that came free while a rescuer polled its reactor may have
      // found the queue empty and sleep in the context's wait, which a context
      // made for one thread leaves to the next post, even with work queued:
      // while a rescuer's handler runs, one post wakes it.
      const bool worker_may_sleep = runners > 1 && load.rescuers_in_handler.load() > 0 && load.in_handler.load() == 0;
      if (worker_may_sleep && !nudged[i]) boost::asio::post(worker_context(i), [] {});
      nudged[i] = worker_may_sleep;
      seen[i] = finished;
    }
    quiet = busy ? 0 : quiet + 1;
  }
  for (rescuer* r : pool) {
    {
      tools::lock_guard<tools::mutex> lock(r->lock);
      r->quit = true;
    }
    r->wake.notify_one();
  }
  join_rescuers();
}

// The standing rescuers, one fewer than the workers: a rescue needs a worker
// that is free, so no more are ever at work at once.
template <class T>
std::vector<typename boosted_tcp_server<T>::rescuer*> boosted_tcp_server<T>::start_rescuers() {
  std::vector<rescuer*> pool;
  tools::lock_guard<tools::recursive_mutex> lock(m_threads_lock);
  for (std::size_t i = 1; i < m_worker_count && !m_stop_requested; ++i) {
    std::unique_ptr<rescuer> r(new rescuer());
    rescuer* raw = r.get();
    try {
      r->thread = boost::thread([this, raw] {
        park_rescuer(*raw);
        worker_ended();
      });
    } catch (const std::exception& e) {
      MCERROR("net", "A rescuer thread could not start: " << e.what());
      break;
    }
    ++m_workers_running;
    m_threads_started.fetch_add(1, std::memory_order_relaxed);
    m_rescuers.push_back(std::move(r));
    pool.push_back(raw);
  }
  return pool;
}

template <class T>
bool boosted_tcp_server<T>::hand_over(const std::vector<rescuer*>& pool, std::size_t context) {
  for (rescuer* r : pool) {
    if (r->busy.load()) continue;
    r->busy.store(true);
    // Counted before it runs, so that the next tick sees the context's new
    // runner, and the bound the rescuer at work.
    m_loads[context]->runners.fetch_add(1);
    m_rescuing.fetch_add(1);
    m_rescues.fetch_add(1, std::memory_order_relaxed);
    {
      tools::lock_guard<tools::mutex> lock(r->lock);
      r->context = context;
    }
    r->wake.notify_one();
    return true;
  }
  return false;
}

template <class T>
void boosted_tcp_server<T>::park_rescuer(rescuer& r) {
  worker_of() = this;
  set_log_thread_name("[" + m_threads_prefix + "_RESCUE]");
  tools::unique_lock<tools::mutex> lock(r.lock);
  for (;;) {
    while (r.context == rescuer::parked && !r.quit) r.wake.wait(lock);
    if (r.quit) break;
    const std::size_t context = r.context;
    lock.unlock();
    rescue(context, r);
    lock.lock();
    r.context = rescuer::parked;
    r.busy.store(false);
  }
}

// Runs the context's ready work while its other runners are all in handlers
// and the bound allows, then goes back to the pool. It never waits inside the
// context: a long handler with nothing behind it costs a look a tick, and the
// worker, once free, finds its reactor where it left it.
template <class T>
void boosted_tcp_server<T>::rescue(std::size_t context, rescuer& r) {
  context_load& load = *m_loads[context];
  boost::asio::io_context& io = worker_context(context);
  current_context_runner() = {&load, true};
  bool ran = false;
  while (!m_stop_requested && !io.stopped() && load.held() + 1 >= load.runners.load() &&
         worker_handlers() + m_rescuing.load() <= m_worker_count) {
    std::size_t n = 0;
    try {
      n = io.poll_one();
    } catch (const std::exception& e) {
      MCERROR("net", "Exception at server rescuer thread, what=" << e.what());
    } catch (...) {
      MCERROR("net", "Exception at server rescuer thread, unknown exception");
    }
    if (n > 0) {
      ran = true;
      continue;
    }
    tools::unique_lock<tools::mutex> lock(r.lock);
    if (r.quit) break;
    r.wake.wait_for(lock, tcp_detail::rescue_tick);
  }
  current_context_runner() = {};
  load.runners.fetch_sub(1);
  m_rescuing.fetch_sub(1);
  // A context made for one thread wakes no other for work that the rescuer
  // left queued: its worker may sleep in the context's wait until this post.
  if (ran) boost::asio::post(io, [] {});
}

template <class T>
void boosted_tcp_server<T>::join_rescuers() {
  std::vector<std::unique_ptr<rescuer>> ended;
  {
    tools::lock_guard<tools::recursive_mutex> lock(m_threads_lock);
    ended.swap(m_rescuers);
  }
  for (const auto& r : ended)
    if (r->thread.joinable()) r->thread.join();
}

template <class T>
void boosted_tcp_server<T>::worker_ended() {
  // The last touch of the server by this thread: a waiter that sees the count
  // may free it as soon as the lock is let go.
  tools::lock_guard<tools::recursive_mutex> lock(m_threads_lock);
  --m_workers_running;
  m_worker_ended.notify_all();
}

template <class T>
bool boosted_tcp_server<T>::run_server(std::size_t threads_count, bool wait, const boost::thread::attributes& attrs) {
  try {
    m_worker_count = threads_count;
    m_state->waits_released = false;
    set_log_thread_name("[SRV_MAIN]");
    {
      // One thread runs each of these but for a rescuer's while, so each may
      // skip the hand-offs between threads it needs for several. Made before
      // any worker runs, and never changed after.
      tools::lock_guard<tools::recursive_mutex> lock(m_threads_lock);
      if (m_spread && threads_count > 1 && m_loads.empty()) {
        for (std::size_t i = 1; i < threads_count; ++i) m_worker_contexts.emplace_back(new worker(1));
        for (std::size_t i = 0; i < threads_count; ++i) {
          m_loads.emplace_back(new context_load());
          m_loads.back()->bell = &m_bell;
        }
      }
    }
    while (!m_stop_requested) {
      {
        // A stop waits for the workers counted here, under this lock: none starts after the stop.
        tools::lock_guard<tools::recursive_mutex> lock(m_threads_lock);
        for (std::size_t i = 0; i < threads_count && !m_stop_requested; ++i) {
          boost::shared_ptr<boost::thread> thread(new boost::thread(attrs, [this, i] {
            worker_thread(i);
            worker_ended();
          }));
          MCDEBUG("net", "Run server thread name: " << m_threads_prefix);
          m_threads.push_back(thread);
          ++m_workers_running;
          m_threads_started.fetch_add(1, std::memory_order_relaxed);
        }
        if (!m_loads.empty() && !m_stop_requested) {
          m_threads.emplace_back(new boost::thread(attrs, [this] {
            watch_contexts();
            worker_ended();
          }));
          ++m_workers_running;
          m_threads_started.fetch_add(1, std::memory_order_relaxed);
        }
      }
      if (!wait) {
        MCDEBUG("net", "Reiniting OK.");
        return true;
      }
      MCDEBUG("net", "JOINING all threads");
      wait_workers_end({}, true);
      MCDEBUG("net", "JOINING all threads - almost");
      join_ended_workers();
      MCDEBUG("net", "JOINING all threads - DONE");
      if (!m_stop_requested) {
        MCDEBUG("net", "Net service stopped without stop request, restarting...");
        ssl_options_t options{ssl_support_t::autodetect};
        if (!init_server(m_port_ipv4, m_address_ipv4, m_port_ipv6, m_address_ipv6, m_ipv6_enabled, m_ipv4_required,
                         std::move(options))) {
          MCDEBUG("net", "Reiniting service failed, exit.");
          return false;
        }
        m_io_context.restart();
        for (auto& w : m_worker_contexts) w->io_context.restart();
        MCDEBUG("net", "Reiniting OK.");
      }
    }
    return true;
  }
  TCP_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::run_server", false)
}

template <class T>
bool boosted_tcp_server<T>::wait_workers_end(std::chrono::steady_clock::time_point deadline, bool unbounded) {
  tools::unique_lock<tools::recursive_mutex> lock(m_threads_lock);
  while (others_running() > 0) {
    if (unbounded)
      m_worker_ended.wait(lock);
    else if (m_worker_ended.wait_until(lock, deadline) == std::cv_status::timeout)
      return others_running() == 0;
  }
  return true;
}

// Joins the workers that reached their end, each once: the first caller takes
// them off the list, and a second waits on the lock for the joins to finish.
// Joining is over at once, as the workers have nothing left to run.
template <class T>
void boosted_tcp_server<T>::join_ended_workers() {
  tools::lock_guard<tools::mutex> joining(m_join_lock);
  std::vector<boost::shared_ptr<boost::thread>> ended;
  {
    tools::lock_guard<tools::recursive_mutex> lock(m_threads_lock);
    // A run that restarted since the caller's wait has workers that still run.
    if (others_running() > 0) return;
    const boost::thread::id self = boost::this_thread::get_id();
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if ((*it)->get_id() == self) {
        ++it;
        continue;
      }
      ended.push_back(std::move(*it));
      it = m_threads.erase(it);
    }
  }
  for (const boost::shared_ptr<boost::thread>& thread : ended)
    if (thread->joinable()) thread->join();
}

// Gives the workers the time given to end. After the stop signal a worker
// still in a handler is waited for to its end: the owner frees the server
// (and what its handlers call) once this returns, and the stop released every
// wait of its connections. Without the signal the workers have no reason to
// end; false tells that they still run. A worker that waits for the others
// never waits past the time: two of them would wait for each other.
template <class T>
bool boosted_tcp_server<T>::timed_wait_server_stop(std::uint64_t wait_mseconds) {
  try {
    const bool worker = worker_of() == this;
    if (!wait_workers_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_mseconds), false)) {
      if (!m_stop_requested || worker) {
        MCDEBUG("net", "Server workers still running after " << wait_mseconds << " ms");
        return false;
      }
      MCWARNING("net", "Server workers still running after " << wait_mseconds << " ms; waiting for them to end");
      wait_workers_end({}, true);
    }
    join_ended_workers();
    return true;
  }
  TCP_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::timed_wait_server_stop", false)
}

template <class T>
bool boosted_tcp_server<T>::mark_stop_signal_sent() {
  if (!m_stop_requested.exchange(true)) return true;
  MCDEBUG("net", "Stop signal already sent");
  return false;
}

template <class T>
void boosted_tcp_server<T>::send_stop_signal() {
  try {
    if (mark_stop_signal_sent()) {
      close_server_connections();
      m_state->waits_released = true;
      stop_io_context();
    }
  } catch (const std::exception& e) {
    MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::send_stop_signal()], what=" << e.what());
  } catch (...) {
    MCERROR("net",
            "Exception at [boosted_tcp_server<t_protocol_handler>::send_stop_signal()], generic exception \"...\"");
  }
}

template <class T>
void boosted_tcp_server<T>::close_server_connections() {
  std::set<connection_ptr> local;
  {
    tools::lock_guard<tools::mutex> guard(m_connections_mutex);
    local.swap(connections_);
  }
  for (auto& c : local) c->close(true);
}

template <class T>
void boosted_tcp_server<T>::stop_io_context() {
  {
    tools::lock_guard<tools::mutex> guard(m_connections_mutex);
    if (!connections_.empty())
      MCERROR("net", "Stopping io_context with " << connections_.size() << " server-owned connections still open");
  }
  MCDEBUG("net", "Stopping io_context");
  m_io_context.stop();
  for (auto& w : m_worker_contexts) w->io_context.stop();
  m_bell.ring();
}

template <class T>
void boosted_tcp_server<T>::handle_accept_ipv4(const boost::system::error_code& e) {
  handle_accept(e, false);
}

template <class T>
void boosted_tcp_server<T>::handle_accept_ipv6(const boost::system::error_code& e) {
  handle_accept(e, true);
}

template <class T>
void boosted_tcp_server<T>::handle_accept(const boost::system::error_code& e, bool ipv6) {
  MCDEBUG("net", "handle_accept");
  boost::asio::ip::tcp::acceptor& acceptor = ipv6 ? m_acceptor_ipv6 : m_acceptor_ipv4;
  connection_ptr& pending = ipv6 ? m_pending_connection_ipv6 : m_pending_connection_ipv4;
  auto rearm = [this, ipv6, &acceptor, &pending] {
    acceptor.async_accept(pending->tcp_socket(), [this, ipv6](const boost::system::error_code& ec) {
      ipv6 ? handle_accept_ipv6(ec) : handle_accept_ipv4(ec);
    });
  };
  if (e == boost::asio::error::operation_aborted && !acceptor.is_open()) return;  // listening socket closed
  if (!e) {
    bool rearmed = false;
    try {
      if (m_connection_type == e_connection_type_RPC) {
        MCDEBUG("net", "New server for RPC connections, SSL " << tcp_detail::ssl_mode_text(pending->m_ssl_support));
        pending->set_connection_type(e_connection_type_RPC);
      }
      connection_ptr conn = std::move(pending);
      pending = accepted_connection(conn->m_ssl_support);
      rearm();
      rearmed = true;
      const std::string recovered = m_accept_failures.succeeded(m_state->m_sock_count, accept_failures::clock::now());
      if (!recovered.empty()) MCWARNING("net.accept", recovered);
      conn->tcp_socket().set_option(boost::asio::socket_base::keep_alive(true));
      const bool started = m_default_remote.get_type_id() != address_type::invalid
                               ? conn->start(true, m_worker_count > 1, m_default_remote)
                               : conn->start(true, m_worker_count > 1);
      if (!started) {
        conn->close(false);
        return;
      }
      conn->save_dbg_log();
      return;
    } catch (const std::exception& ex) {
      MCERROR("net", "Exception in boosted_tcp_server<t_protocol_handler>::handle_accept: " << ex.what());
      if (rearmed) return;
    }
  } else {
    MCERROR("net", "Error in boosted_tcp_server<t_protocol_handler>::handle_accept: " << e.category().name() << ":"
                                                                                      << e.value());
  }
  MCERROR("net", "Some problems at accept: " << e.message() << ", connections_count = " << m_state->m_sock_count);
  if (e) {
    const std::string line = m_accept_failures.failed(e, m_state->m_sock_count, accept_failures::clock::now());
    if (!line.empty()) MCWARNING("net.accept", line);
  }
  const ssl_support_t mode = pending ? pending->m_ssl_support : m_state->m_ssl_options.m_support;
  pending = accepted_connection(mode);
  // Out of descriptors the listening socket stays readable and every accept
  // fails at once: the next one waits on a timer, which holds no worker.
  boost::asio::steady_timer& retry = ipv6 ? m_accept_retry_ipv6 : m_accept_retry_ipv4;
  retry.expires_after(std::chrono::milliseconds(100));
  retry.async_wait([&acceptor, rearm](const boost::system::error_code& ec) {
    if (ec || !acceptor.is_open()) return;
    rearm();
  });
}

}  // namespace net_utils
}  // namespace tesso

#include "tesso/net/abstract_tcp_server2_connect.inl"
