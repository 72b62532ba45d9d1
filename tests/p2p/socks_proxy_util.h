/*
 * Accepts one client on a loopback port and takes it through the SOCKS handshake as a chain of
 * asynchronous steps, each handler starting the next. The handlers all run on the single thread
 * behind io_, so they never overlap. Tests look in from their own thread through the mutex around
 * the recorded bytes and through two atomic flags. Once the handshake is over, the proxy either
 * relays in both directions or keeps a read pending, which is how it notices that the client has
 * gone.
 */
#pragma once
// A SOCKS 4/4a/5 proxy on 127.0.0.1 for one client: it reads the client's
// request, then grants it (and, with a backend port, joins the client to
// 127.0.0.1 on that port whatever address was asked for), refuses it, or
// never answers. Everything runs on its own thread; the destructor stops it.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace p2ptest {

class socks_proxy {
 public:
  enum class mode { grant, refuse, silent };

  // Port 0 lets the system pick a free port, which port() then reports.
  explicit socks_proxy(mode m, std::uint16_t backend_port = 0)
      : mode_(m),
        backend_port_(backend_port),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        client_(io_),
        backend_(io_) {
    // The accept is queued before the thread starts; with no work pending, io_.run() would return
    // at once.
    acceptor_.async_accept(client_, [this](const boost::system::error_code& ec) {
      if (ec) return;
      accepted_ = true;
      // In silent mode the bytes are dropped unparsed, so received() stays empty.
      if (mode_ == mode::silent)
        watch_client();
      else
        read(1, [this](const std::string& b) { b[0] == 4 ? socks4() : socks5(); });
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~socks_proxy() {
    // stop() makes run() return even with a read pending. The join has to come before the members
    // are destroyed, because handlers use the sockets through this.
    io_.stop();
    thread_.join();
  }
  socks_proxy(const socks_proxy&) = delete;
  socks_proxy& operator=(const socks_proxy&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& scheme = "") const {
    return (scheme.empty() ? "" : scheme + "://") + "127.0.0.1:" + std::to_string(port());
  }
  // Every byte the client sent before the proxy answered or gave up on it.
  std::string received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }
  bool accepted() const { return accepted_; }
  // The client closed its connection to the proxy.
  bool client_closed() const { return client_closed_; }

 private:
  using step = std::function<void(const std::string&)>;

  // Reads exactly n bytes, records them and passes them on. The handler shares ownership of the
  // buffer, which keeps it alive until the read completes.
  void read(std::size_t n, step next) {
    auto buffer = std::make_shared<std::string>(n, '\0');
    boost::asio::async_read(client_, boost::asio::buffer(&(*buffer)[0], n),
                            [this, buffer, next](const boost::system::error_code& ec, std::size_t) {
                              // Any read error ends the chain here and counts as the client
                              // closing.
                              if (ec) {
                                client_closed_ = true;
                                return;
                              }
                              {
                                std::lock_guard<std::mutex> guard(lock_);
                                received_ += *buffer;
                              }
                              next(*buffer);
                            });
  }
  void read_to_nul(std::function<void()> next) {
    // Going one byte at a time avoids consuming anything beyond the terminator.
    read(1, [this, next](const std::string& b) { b[0] == 0 ? next() : read_to_nul(next); });
  }

  void socks4() {
    // The version byte is already consumed. The seven left are the command, two port bytes and
    // four address bytes, so the address is head[3] to head[6].
    read(7, [this](const std::string& head) {
      // 0.0.0.x with x != 0: a host name follows the user id
      const bool named = head[3] == 0 && head[4] == 0 && head[5] == 0 && head[6] != 0;
      read_to_nul([this, named] {
        if (named)
          read_to_nul([this] { answer(4); });
        else
          answer(4);
      });
    });
  }

  void socks5() {
    read(1, [this](const std::string& n) {
      // Without the cast, a count above 127 could turn negative where char is signed and become a
      // huge size.
      read(static_cast<unsigned char>(n[0]), [this](const std::string&) {
        // The braces select the initializer-list constructor, so this is the two bytes 5 and 0,
        // not five NULs. It picks "no authentication" whatever the client offered.
        write(std::string{5, 0}, [this] {
          read(4, [this](const std::string& head) {
            const auto done = [this](const std::string&) { answer(5); };
            // head[3] is the address type. Type 1 leaves 4 + 2 bytes of address and port, type 4
            // leaves 16 + 2, and otherwise a length byte comes first: a name of 11 characters
            // means reading 13 more.
            if (head[3] == 1)
              read(6, done);
            else if (head[3] == 4)
              read(18, done);
            else
              read(1, [this, done](const std::string& len) { read(static_cast<unsigned char>(len[0]) + 2, done); });
          });
        });
      });
    });
  }

  void answer(int version) {
    const bool grant = mode_ == mode::grant;
    // Version 4 replies take 8 bytes, with 90 for granted and 91 for refused. Version 5 replies
    // take 10, with 0 for success, then address type 1 and a zero address and port.
    const std::string reply = version == 4 ? std::string{0, char(grant ? 90 : 91), 0, 0, 0, 0, 0, 0}
                                           : std::string{5, char(grant ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    write(reply, [this, grant] {
      if (!grant || backend_port_ == 0) return watch_client();
      boost::system::error_code ec;
      // The grant has already been sent, so a failed connect is not reported to the client; its
      // connection just stays open.
      backend_.connect({boost::asio::ip::make_address("127.0.0.1"), backend_port_}, ec);
      if (ec) return watch_client();
      splice(client_, backend_, true);
      splice(backend_, client_, false);
    });
  }

  void write(const std::string& bytes, std::function<void()> next) {
    // Copied because the caller's string may be gone before the asynchronous write finishes.
    auto buffer = std::make_shared<std::string>(bytes);
    boost::asio::async_write(client_, boost::asio::buffer(*buffer),
                             [buffer, next](const boost::system::error_code& ec, std::size_t) {
                               if (!ec) next();
                             });
  }

  // Reads and drops until the client goes.
  void watch_client() {
    auto sink = std::make_shared<std::array<char, 256>>();
    client_.async_read_some(boost::asio::buffer(*sink), [this, sink](const boost::system::error_code& ec, std::size_t) {
      if (ec) {
        client_closed_ = true;
        return;
      }
      watch_client();
    });
  }

  // Relays one direction. The next read starts only after the write completes, which keeps the
  // bytes in order with one buffer in use at a time.
  void splice(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to, bool from_client) {
    auto buffer = std::make_shared<std::array<char, 4096>>();
    from.async_read_some(boost::asio::buffer(*buffer),
                         [this, &from, &to, buffer, from_client](const boost::system::error_code& ec, std::size_t n) {
                           if (ec) {
                             if (from_client) client_closed_ = true;
                             boost::system::error_code ignored;
                             // Only the sending side is shut, passing on the end of this stream
                             // while the opposite direction can still drain.
                             to.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
                             return;
                           }
                           boost::asio::async_write(to, boost::asio::buffer(buffer->data(), n),
                                                    [this, &from, &to, buffer, from_client](
                                                        const boost::system::error_code& wec, std::size_t) {
                                                      if (!wec) splice(from, to, from_client);
                                                    });
                         });
  }

  mode mode_;
  std::uint16_t backend_port_;
  // Declared before the acceptor and sockets, which are built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket client_;
  boost::asio::ip::tcp::socket backend_;
  std::mutex lock_;
  std::string received_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> client_closed_{false};
  std::thread thread_;
};

}  // namespace p2ptest
