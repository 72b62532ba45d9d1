// Outgoing connections of the server template; included by abstract_tcp_server2_server.inl.

namespace tesso {
namespace net_utils {

namespace tcp_detail {
inline bool no_bind(const std::string& bind_ip) { return bind_ip.empty() || bind_ip == "0.0.0.0" || bind_ip == "0"; }
}  // namespace tcp_detail

template <class T>
void boosted_tcp_server<T>::track(const connection_ptr& conn) {
  tools::lock_guard<tools::mutex> guard(m_connections_mutex);
  connections_.insert(conn);
  MCDEBUG("net", "connections_ size now " << connections_.size());
}

template <class T>
bool boosted_tcp_server<T>::bind_local(boost::asio::ip::tcp::socket& sock, const std::string& bind_ip) {
  if (tcp_detail::no_bind(bind_ip)) return true;
  // a text that is no address throws: the caller's exception path reports it
  const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address(bind_ip), 0);
  boost::system::error_code ec;
  sock.bind(local, ec);
  if (ec) {
    MCERROR("net", "Error binding to " << bind_ip << ": " << ec.message());
    if (sock.is_open()) sock.close(ec);
    return false;
  }
  return true;
}

template <class T>
typename boosted_tcp_server<T>::try_connect_result_t boosted_tcp_server<T>::try_connect(
    connection_ptr new_connection_l, const std::string& adr, const std::string& port,
    boost::asio::ip::tcp::socket& sock_, const boost::asio::ip::tcp::endpoint& remote_endpoint,
    const std::string& bind_ip, std::uint32_t conn_timeout) {
  try {
    sock_.open(remote_endpoint.protocol());
    if (!bind_local(sock_, bind_ip)) return CONNECT_FAILED;

    struct local_async_context {
      tools::mutex mutex;
      boost::system::error_code ec GUARDED_BY(mutex) = boost::asio::error::would_block;
      tools::condition_variable cond;
    };
    auto ctx = std::make_shared<local_async_context>();
    tools::unique_lock lock(ctx->mutex);
    sock_.async_connect(remote_endpoint, [ctx](const boost::system::error_code& ec) {
      tools::lock_guard guard(ctx->mutex);
      ctx->ec = ec;
      ctx->cond.notify_one();
    });
    boost::system::error_code ignored;
    // steady clock: a clock change must not stretch or cut the time-out; taken
    // once, so a spurious wake-up does not start the wait over
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(conn_timeout);
    while (ctx->ec == boost::asio::error::would_block) {
      ctx->cond.wait_until(lock, deadline);
      if (m_stop_requested) {
        if (sock_.is_open()) sock_.close(ignored);
        return CONNECT_FAILED;
      }
      if (std::chrono::steady_clock::now() >= deadline && ctx->ec == boost::asio::error::would_block) {
        sock_.close(ignored);
        MCTRACE("net",
                "Failed to connect to " << adr << ":" << port << ", because of timeout (" << conn_timeout << ")");
        return CONNECT_FAILED;
      }
    }
    const boost::system::error_code result = ctx->ec;
    lock.unlock();
    if (result || !sock_.is_open()) {
      MCTRACE("net", "Some problems at connect, message: " << result.message());
      if (sock_.is_open()) sock_.close(ignored);
      return CONNECT_FAILED;
    }
    MCTRACE("net", "Connected success to " << adr << ":" << port);

    const ssl_support_t mode = new_connection_l->m_ssl_support;
    if (mode == ssl_support_t::enabled || mode == ssl_support_t::autodetect) {
      MCDEBUG("net", "Handshaking SSL...");
      if (!m_state->m_ssl_options.handshake(m_io_context, new_connection_l->m_socket,
                                            boost::asio::ssl::stream_base::client, {}, {},
                                            std::chrono::milliseconds(15000))) {
        if (mode == ssl_support_t::autodetect) {
          sock_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
          sock_.close(ignored);
          return CONNECT_TLS_UNAVAILABLE;
        }
        MCERROR("net", "SSL handshake failed");
        if (sock_.is_open()) sock_.close(ignored);
        return CONNECT_FAILED;
      }
    }
    return CONNECT_OK;
  }
  TCP_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::try_connect", CONNECT_FAILED)
}

template <class T>
bool boosted_tcp_server<T>::connect(const std::string& adr, const std::string& port, std::uint32_t conn_timeout,
                                    t_connection_context& conn_context, const std::string& bind_ip,
                                    ssl_support_t ssl_support) {
  try {
    connection_ptr conn = new_connection(ssl_support);
    track(conn);
    auto untrack = misc_utils::create_scope_leave_handler([this, conn] {
      tools::lock_guard<tools::mutex> guard(m_connections_mutex);
      connections_.erase(conn);
    });
    boost::asio::ip::tcp::socket& sock_ = conn->tcp_socket();

    boost::asio::ip::tcp::resolver resolver(m_io_context);
    boost::system::error_code ec;
    auto results =
        resolver.resolve(boost::asio::ip::tcp::v4(), adr, port, boost::asio::ip::tcp::resolver::canonical_name, ec);
    std::string bind_ip_to_use;
    if (!ec && !results.empty()) {
      bind_ip_to_use = bind_ip;
    } else {
      if (!m_ipv6_enabled) {
        MCERROR("net", "Failed to resolve " << adr);
        return false;
      }
      MCINFO("net", "Resolving address as IPv4 failed, trying IPv6");
      results =
          resolver.resolve(boost::asio::ip::tcp::v6(), adr, port, boost::asio::ip::tcp::resolver::canonical_name, ec);
      if (ec || results.empty()) {
        MCERROR("net", "Failed to resolve " << adr);
        return false;
      }
      bind_ip_to_use = bind_ip == "0.0.0.0" ? "::" : "";
    }
    MCDEBUG("net", "Trying to connect to " << adr << ":" << port << ", bind_ip = " << bind_ip_to_use);
    const boost::asio::ip::tcp::endpoint remote_endpoint = *results.begin();

    try_connect_result_t res = try_connect(conn, adr, port, sock_, remote_endpoint, bind_ip_to_use, conn_timeout);
    if (res == CONNECT_FAILED) return false;
    if (ssl_support == ssl_support_t::autodetect && res == CONNECT_TLS_UNAVAILABLE) {
      MCERROR("net", "SSL handshake failed on an autodetect connection, reconnecting without SSL");
      conn->m_ssl_support = ssl_support_t::disabled;
      res = try_connect(conn, adr, port, sock_, remote_endpoint, bind_ip_to_use, conn_timeout);
      if (res != CONNECT_OK) return false;
    }
    {
      tools::lock_guard<tools::mutex> guard(m_connections_mutex);
      connections_.erase(conn);
    }
    const bool started = conn->start(false, m_worker_count > 1);
    if (started)
      conn->get_context(conn_context);
    else
      MCERROR("net", "[sock " << sock_.native_handle()
                              << "] Failed to start connection, connections_count = " << m_state->m_sock_count);
    conn->save_dbg_log();
    return started;
  }
  TCP_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::connect", false)
}

template <class T>
template <class t_callback>
bool boosted_tcp_server<T>::connect_async(const std::string& adr, const std::string& port, std::uint32_t conn_timeout,
                                          const t_callback& cb, const std::string& bind_ip, ssl_support_t ssl_support,
                                          t_connection_context&& initial) {
  try {
    // Counts the attempt for as long as anything holds its completion.
    ++*m_pending_connects;
    const std::shared_ptr<void> attempt(nullptr, [pending = m_pending_connects](void*) { --*pending; });
    connection_ptr conn = new_connection(ssl_support, std::move(initial));
    // no client handshake runs here, so the connection must not read or write through TLS
    conn->m_ssl_support = ssl_support_t::disabled;
    track(conn);
    auto untrack = misc_utils::create_scope_leave_handler([this, conn] {
      tools::lock_guard<tools::mutex> guard(m_connections_mutex);
      connections_.erase(conn);
    });
    boost::asio::ip::tcp::socket& sock_ = conn->tcp_socket();

    boost::asio::ip::tcp::resolver resolver(m_io_context);
    boost::system::error_code ec;
    auto results =
        resolver.resolve(boost::asio::ip::tcp::v4(), adr, port, boost::asio::ip::tcp::resolver::canonical_name, ec);
    if (ec || results.empty()) {
      MCERROR("net", "Failed to resolve " << adr);
      return false;
    }
    const boost::asio::ip::tcp::endpoint remote_endpoint = *results.begin();
    sock_.open(remote_endpoint.protocol());
    if (!bind_local(sock_, bind_ip)) return false;

    auto timer = std::make_shared<boost::asio::steady_timer>(m_io_context);
    // The connect, its time-out and their handlers all run on the connection's strand: the
    // time-out closes the socket, which must never meet the connect's set-up or its handler.
    auto on_connect = [conn, timer, cb, adr, port, attempt, this](const boost::system::error_code& ec_) {
      t_connection_context conn_context{};
      boost::system::error_code ignored;
      const auto local = conn->tcp_socket().local_endpoint(ignored);
      const auto handle = conn->tcp_socket().native_handle();
      if (ec_) {
        MCTRACE("net", "[sock " << handle << "] Failed to connect to " << adr << ":" << port << " from "
                                << local.address().to_string() << ":" << local.port() << ": " << ec_.message() << ":"
                                << ec_.value());
        cb(conn_context, ec_);
        return;
      }
      if (timer->cancel() == 0) {
        cb(conn_context, boost::asio::error::operation_aborted);
        return;
      }
      MCTRACE("net", "[sock " << handle << "] Connected success to " << adr << ":" << port << " from "
                              << local.address().to_string() << ":" << local.port());
      {
        tools::lock_guard<tools::mutex> guard(m_connections_mutex);
        connections_.erase(conn);
      }
      if (conn->start(false, m_worker_count > 1)) {
        conn->get_context(conn_context);
        cb(conn_context, boost::system::error_code());
      } else {
        MCTRACE("net", "[sock " << handle << "] Failed to start connection to " << adr << ":" << port);
        cb(conn_context, boost::asio::error::fault);
      }
    };
    auto on_timeout = [conn, adr, port, conn_timeout](const boost::system::error_code& error) {
      if (error == boost::asio::error::operation_aborted) return;
      MCTRACE("net", "Failed to connect to " << adr << ":" << port << ", because of timeout (" << conn_timeout << ")");
      boost::system::error_code ignored;
      conn->tcp_socket().close(ignored);
    };
    boost::asio::post(conn->m_io_strand, [conn, timer, remote_endpoint, conn_timeout, on_connect, on_timeout] {
      conn->tcp_socket().async_connect(remote_endpoint, boost::asio::bind_executor(conn->m_io_strand, on_connect));
      timer->expires_after(std::chrono::milliseconds(conn_timeout));
      timer->async_wait(boost::asio::bind_executor(conn->m_io_strand, on_timeout));
    });
    return true;
  }
  TCP_CATCH_ENTRY("boosted_tcp_server<t_protocol_handler>::connect_async", false)
}

template <class T>
bool boosted_tcp_server<T>::add_connection(t_connection_context& out, boost::asio::ip::tcp::socket&& sock,
                                           network_address real_remote, ssl_support_t ssl_support) {
  // the socket's executor must be this server's, or its handlers would run elsewhere
  if (&sock.get_executor().context() != &m_io_context) {
    MCWARNING("net", out << " was not added, socket/io_context mismatch");
    return false;
  }
  connection_ptr conn(new connection<T>(m_io_context, std::move(sock), m_state, m_connection_type, ssl_support));
  if (conn->start(false, m_worker_count > 1, std::move(real_remote))) {
    conn->get_context(out);
    conn->save_dbg_log();
    return true;
  }
  return false;
}

}  // namespace net_utils
}  // namespace tesso
