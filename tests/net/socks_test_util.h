#pragma once
// A scripted SOCKS proxy on 127.0.0.1: for each step it reads exactly as many
// bytes as the step expects, keeps them for comparison and writes the canned
// reply. Afterwards it closes, or with hold_open waits for the client to go.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace net_test {

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(char(v));
  return out;
}

struct script_step {
  std::string expect;  // what the client must send
  std::string reply;   // written once the expected length was read
};

class scripted_proxy {
 public:
  explicit scripted_proxy(std::vector<script_step> steps, bool hold_open = false)
      : steps_(std::move(steps)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this, hold_open] { serve(hold_open); }) {}

  // The client must be gone by now. A throwaway connection releases a
  // server that is still waiting in accept.
  ~scripted_proxy() {
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket wake{io};
      boost::system::error_code ignored;
      wake.connect(endpoint(), ignored);
    }
    thread_.join();
  }

  boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // What arrived at each step; read after the client is gone.
  const std::vector<std::string>& received() const { return received_; }

 private:
  void serve(bool hold_open) {
    boost::system::error_code error;
    boost::asio::ip::tcp::socket peer{io_};
    acceptor_.accept(peer, error);
    if (error) return;
    for (const script_step& step : steps_) {
      std::string got(step.expect.size(), '\0');
      const std::size_t n = boost::asio::read(peer, boost::asio::buffer(&got[0], got.size()), error);
      got.resize(n);
      received_.push_back(got);
      if (error) return;
      if (!step.reply.empty()) boost::asio::write(peer, boost::asio::buffer(step.reply), error);
      if (error) return;
    }
    if (hold_open) {
      char sink[256];
      while (!error) peer.read_some(boost::asio::buffer(sink), error);
    }
  }

  std::vector<script_step> steps_;
  std::vector<std::string> received_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace net_test
