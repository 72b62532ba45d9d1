/*
 * Callers report packet sizes to a meter and ask it how long to wait; sleeping is left to them.
 * network_throttle answers from the sizes it keeps per slot in a ring buffer. network_throttle_bw
 * bundles three meters for one owner, while network_throttle_manager hands out shared ones through
 * i_network_throttle, each with a mutex of its own. The meters hold no mutex themselves, and const
 * queries read the history that the other calls change, so threads sharing a meter need one lock
 * around both.
 */
#pragma once
// Traffic meter over a sliding window of one-second slots that advises how
// long to wait before the next packet against a target speed. It never blocks.

#include <boost/circular_buffer.hpp>
#include <cstdint>
#include <string>

#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {

using network_speed_kbps = double;

struct calculate_times_struct {
  double m_average;
  double m_window;
  double m_delay;
  double m_recommended_size;
};

class i_network_throttle {
 public:
  virtual void set_name(const std::string& name) = 0;
  virtual void set_target_speed(network_speed_kbps target) = 0;
  virtual network_speed_kbps get_target_speed() = 0;
  virtual void handle_trafic_exact(std::size_t packet_size) = 0;
  virtual void handle_trafic_tcp(std::size_t packet_size) = 0;
  virtual void tick() = 0;
  // Asking does not record the packet: one that is then sent must still be reported through a
  // handle_trafic call, or later delays leave it out.
  virtual void calculate_times(std::size_t packet_size, calculate_times_struct& cts, bool dbg,
                               double force_window) const = 0;
  // Being const, this cannot move the window on; it sees the slots as the last non-const call left
  // them.
  virtual double get_sleep_time(std::size_t packet_size) const = 0;
  virtual double get_sleep_time_after_tick(std::size_t packet_size) = 0;
  virtual std::size_t get_recommended_size_of_planned_transport() const = 0;
  virtual double get_time_seconds() const = 0;
  virtual void logger_handle_net(const std::string& filename, double time, std::size_t size) = 0;
  virtual void get_stats(std::uint64_t& total_packets, std::uint64_t& total_bytes) const = 0;
  virtual ~i_network_throttle() = default;
};

class network_throttle : public i_network_throttle {
 public:
  struct packet_info {
    // Zero from the start, so a new slot counts as a second without traffic.
    std::size_t m_size = 0;
  };

  // -1 is no slot count: as a std::size_t it would be the largest value, so it must be replaced
  // before it reaches m_window_size or the history's capacity. The short name comes first, and
  // swapped names still compile.
  network_throttle(const std::string& nameshort, const std::string& name, int window_size = -1);
  ~network_throttle() override = default;

  void set_name(const std::string& name) override;
  void set_target_speed(network_speed_kbps target) override;
  network_speed_kbps get_target_speed() override;
  void handle_trafic_exact(std::size_t packet_size) override;
  void handle_trafic_tcp(std::size_t packet_size) override;
  void tick() override;
  void calculate_times(std::size_t packet_size, calculate_times_struct& cts, bool dbg,
                       double force_window) const override;
  double get_sleep_time(std::size_t packet_size) const override;
  double get_sleep_time_after_tick(std::size_t packet_size) override;
  std::size_t get_recommended_size_of_planned_transport() const override;
  // The steady clock in whole milliseconds, as seconds; tests override it.
  double get_time_seconds() const override;
  void logger_handle_net(const std::string& filename, double time, std::size_t size) override;
  void get_stats(std::uint64_t& total_packets, std::uint64_t& total_bytes) const override;

  virtual std::size_t get_recommended_size_of_planned_transport_window(double force_window) const;
  virtual double get_current_speed() const;
  virtual double time_to_slot(double t) const;

 protected:
  virtual void _handle_trafic_exact(std::size_t packet_size, std::size_t orginal_size);
  std::string history_text() const;

  double m_target_speed;
  std::size_t m_packet_overhead;
  std::size_t m_min_counted_size;
  std::size_t m_max_recommended_size;
  std::size_t m_window_size;
  double m_slot_size;
  // Declared after m_window_size, so the constructor can size it from that field. Once full, a
  // push drops the slot at the far end: with a capacity of 10, the eleventh push loses the oldest.
  boost::circular_buffer<packet_info> m_history;
  double m_last_sample_time;
  double m_start_time;
  bool m_has_ticked;
  std::size_t m_total_packets;
  std::size_t m_total_bytes;
  std::string m_name;
  std::string m_short_name;
};

struct network_throttle_bw {
  network_throttle m_in;
  network_throttle m_inreq;
  network_throttle m_out;

  explicit network_throttle_bw(const std::string& name1);
};

// The process-wide throttles of all P2P traffic; lock the matching mutex
// around every call. Each throttle is a function's static, which no
// GUARDED_BY can name: its getter requires the lock instead.
class network_throttle_manager {
 public:
  static tools::mutex m_lock_get_global_throttle_in;
  static tools::mutex m_lock_get_global_throttle_inreq;
  static tools::mutex m_lock_get_global_throttle_out;

  // REQUIRES covers only the call of the getter; keep the lock until the last use of the returned
  // reference.
  static i_network_throttle& get_global_throttle_in() REQUIRES(m_lock_get_global_throttle_in);
  static i_network_throttle& get_global_throttle_inreq() REQUIRES(m_lock_get_global_throttle_inreq);
  static i_network_throttle& get_global_throttle_out() REQUIRES(m_lock_get_global_throttle_out);
};

}  // namespace net_utils
}  // namespace tesso
