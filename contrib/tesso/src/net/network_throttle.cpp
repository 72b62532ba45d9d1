/*
 * Measures traffic in one-second slots and turns it into advice on how long to wait and how much
 * to send under a speed limit. Reporting a packet first runs tick(), which moves the history on to
 * the present second, then adds the counted bytes to the front slot. The sleep time, the
 * recommended size and the trace figures come from calculate_times(), which sums that history
 * without changing it. No method here locks the throttle's fields, so callers that share one have
 * to serialise their calls.
 */
#include "tesso/net/network_throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "tesso/misc_log_ex.h"
#include "tesso/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.throttle"

namespace tesso {
namespace net_utils {

// Exist from static initialisation on, so any user may lock them at any time.
tools::mutex network_throttle_manager::m_lock_get_global_throttle_in;
tools::mutex network_throttle_manager::m_lock_get_global_throttle_inreq;
tools::mutex network_throttle_manager::m_lock_get_global_throttle_out;

// Built on the first call and shared by the whole process from then on. The getter does not take
// m_lock_get_global_throttle_in itself; the same holds for the other two getters and their
// mutexes.
i_network_throttle& network_throttle_manager::get_global_throttle_in() {
  static network_throttle obj("in/all", "<<< global-IN", 10);
  return obj;
}

i_network_throttle& network_throttle_manager::get_global_throttle_inreq() {
  static network_throttle obj("inreq/all", "<== global-IN-REQ", 10);
  return obj;
}

i_network_throttle& network_throttle_manager::get_global_throttle_out() {
  static network_throttle obj("out/all", ">>> global-OUT", 10);
  return obj;
}

network_throttle_bw::network_throttle_bw(const std::string& name1)
    : m_in("in/" + name1, name1 + "-DOWNLOAD"),
      m_inreq("inreq/" + name1, name1 + "-DOWNLOAD-REQUESTS"),
      m_out("out/" + name1, name1 + "-UPLOAD") {}

namespace {
// A negative size other than -1 must fail as the ring buffer does.
std::size_t checked_window(int window_size) {
  // -1 stands for the default of ten slots.
  if (window_size == -1) return 10;
  if (window_size < 0) throw std::length_error("circular_buffer");
  return static_cast<std::size_t>(window_size);
}
}  // namespace

// m_history is sized from m_window_size and starts full of zero slots, so m_window_size has to be
// declared before it in the class.
network_throttle::network_throttle(const std::string& nameshort, const std::string& name, int window_size)
    : m_target_speed(16 * 1024),
      m_packet_overhead(128),
      m_min_counted_size(256),
      m_max_recommended_size(1024 * 1024),
      m_window_size(checked_window(window_size)),
      m_slot_size(1.0),
      m_history(m_window_size, packet_info{}),
      m_last_sample_time(0),
      m_start_time(0),
      m_has_ticked(false),
      m_total_packets(0),
      m_total_bytes(0),
      m_name(name),
      m_short_name(nameshort) {}

void network_throttle::set_name(const std::string& name) { m_name = name; }

void network_throttle::set_target_speed(network_speed_kbps target) {
  // The limit is kept in bytes per second: a target of 100 is stored as 102400, and
  // get_target_speed() divides it back.
  m_target_speed = target * 1024;
  MINFO("Setting LIMIT: " << target << " kbps");
}

network_speed_kbps network_throttle::get_target_speed() { return m_target_speed / 1024; }

void network_throttle::handle_trafic_exact(std::size_t packet_size) { _handle_trafic_exact(packet_size, packet_size); }

void network_throttle::handle_trafic_tcp(std::size_t packet_size) {
  // Small packets are charged a minimum: 100 bytes count as 256, since 100 + 128 is below it,
  // while 1000 bytes count as 1128.
  const std::size_t counted = std::max(packet_size + m_packet_overhead, m_min_counted_size);
  _handle_trafic_exact(counted, packet_size);
}

double network_throttle::time_to_slot(double t) const { return std::floor(t); }

// Opens one empty slot at the front for each second boundary crossed since the last call. With the
// last sample at 7.3 and the time now 9.1, the sample moves to 8.3 and then 9.3, so two slots are
// pushed. A second call within the same second pushes none.
void network_throttle::tick() {
  const double time_now = get_time_seconds();
  if (!m_has_ticked) m_start_time = time_now;

  const double current_slot = time_to_slot(time_now);
  double last_slot = time_to_slot(m_last_sample_time);
  bool first = !m_has_ticked;
  while (first || current_slot > last_slot) {
    first = false;
    MTRACE("Moving counter buffer by 1 second " << last_slot << " < " << current_slot << " (last time "
                                                << m_last_sample_time << ")");
    m_history.push_front(packet_info{});
    // The first pass starts from the present time instead of the initial 0; otherwise the loop
    // would run once for each second the clock has already counted.
    m_last_sample_time = (m_has_ticked ? m_last_sample_time : time_now) + 1.0;
    last_slot = time_to_slot(m_last_sample_time);
    m_has_ticked = true;
  }
  // The loop moved the sample in whole seconds; the exact time goes back in because
  // calculate_times() uses its fraction as the elapsed part of the front slot.
  m_last_sample_time = time_now;
}

std::string network_throttle::history_text() const {
  std::ostringstream oss;
  oss << "[";
  for (const packet_info& p : m_history) oss << p.m_size << " ";
  oss << "]";
  return oss.str();
}

void network_throttle::_handle_trafic_exact(std::size_t packet_size, std::size_t orginal_size) {
  // Has to come before the addition below, or the bytes would be charged to an older second.
  tick();

  // The two advice figures only describe the state before this packet in the trace line.
  const bool traced = el::Loggers::allowed(el::Level::Trace, TARVIK_DEFAULT_LOG_CATEGORY);
  calculate_times_struct cts{}, cts2{};
  if (traced) {
    calculate_times(packet_size, cts, false, -1);
    calculate_times(packet_size, cts2, false, 5);
  }
  if (!m_history.empty()) m_history.front().m_size += packet_size;
  ++m_total_packets;
  m_total_bytes += packet_size;

  if (traced)
    MTRACE("Throttle " << m_name << ": packet of ~" << packet_size << "b "
                       << " (from " << orginal_size << " b)"
                       << " Speed AVG=" << std::setw(4) << static_cast<int>(cts.m_average / 1024)
                       << "[w=" << cts.m_window << "]"
                       << " " << std::setw(4) << static_cast<int>(cts2.m_average / 1024) << "[w=" << cts2.m_window
                       << "]"
                       << " / "
                       << " Limit=" << static_cast<int>(m_target_speed / 1024) << " KiB/sec "
                       << " " << history_text());
}

void network_throttle::calculate_times(std::size_t packet_size, calculate_times_struct& cts, bool dbg,
                                       double force_window) const {
  if (!m_has_ticked) {
    cts.m_average = 0;
    cts.m_window = 0;
    cts.m_delay = 0;
    cts.m_recommended_size = static_cast<double>(m_min_counted_size);
    return;
  }

  // A forced window takes effect only when it is longer than m_window_size; -1 and shorter values
  // leave the configured length.
  const double window_size = (force_window > 0 && force_window > static_cast<double>(m_window_size))
                                 ? force_window
                                 : static_cast<double>(m_window_size);
  const double time_now = get_time_seconds();
  // Full slots plus the elapsed part of the current one: ten slots and a last sample at 7.25 give
  // 9.25 seconds. The next line cuts this to the throttle's age, so a young one gets no allowance
  // for time before its start, and keeps at least one slot, so the divisions by it below hold.
  const double window_len = (window_size - 1) * m_slot_size + (m_last_sample_time - time_to_slot(m_last_sample_time));
  cts.m_window = std::max(m_slot_size, std::min(time_now - m_start_time, window_len));

  std::uint64_t e = 0;
  for (const packet_info& p : m_history) e += p.m_size;
  const std::uint64_t enow = e + packet_size;
  const double v = m_target_speed;
  const double m = v * cts.m_window;

  cts.m_delay = 0.8 * ((static_cast<double>(e) - m) / v) + 0.2 * ((static_cast<double>(enow) - m) / v);
  cts.m_average = static_cast<double>(e) / cts.m_window;
  // With nothing in the window a packet is never delayed.
  if (e == 0 && !(cts.m_delay < 0)) cts.m_delay = 0;
  cts.m_recommended_size = m - static_cast<double>(e);

  if (dbg) {
    MTRACE((cts.m_delay > 0 ? "SLEEP" : "")
           << "dbg " << m_name << ": "
           << "speed is A=" << std::setw(8) << cts.m_average << " vs "
           << "Max=" << std::setw(8) << m_target_speed << " "
           << " so sleep: "
           << "D=" << std::setw(8) << cts.m_delay << " sec "
           << "E=" << std::setw(8) << e << " (Enow=" << std::setw(8) << enow << ") "
           << "M=" << std::setw(8) << m_target_speed << " W=" << std::setw(8) << cts.m_window << " "
           << "R=" << std::setw(8) << cts.m_recommended_size << " Wgood" << std::setw(8) << window_size + 1 << " "
           << "History: " << std::setw(8) << history_text() << " "
           << "m_last_sample_time=" << std::setw(8) << m_last_sample_time);
  }
}

// Works on the history as it stands. Without a recent tick() the front slot may belong to a past
// second; get_sleep_time_after_tick() moves it on first.
double network_throttle::get_sleep_time(std::size_t packet_size) const {
  calculate_times_struct cts{};
  calculate_times(packet_size, cts, true, static_cast<double>(m_window_size));
  return cts.m_delay;
}

double network_throttle::get_sleep_time_after_tick(std::size_t packet_size) {
  tick();
  return get_sleep_time(packet_size);
}

std::size_t network_throttle::get_recommended_size_of_planned_transport_window(double force_window) const {
  calculate_times_struct cts{};
  calculate_times(0, cts, true, force_window);
  const double r = static_cast<double>(m_packet_overhead) + cts.m_recommended_size;
  // Written as a negation so that NaN gives 0 too; converting NaN or a negative double to
  // std::size_t is undefined.
  if (!(r >= 0)) return 0;
  if (r > static_cast<double>(m_max_recommended_size)) return m_max_recommended_size;
  return static_cast<std::size_t>(r);
}

std::size_t network_throttle::get_recommended_size_of_planned_transport() const {
  const std::size_t a = get_recommended_size_of_planned_transport_window(-1);
  const std::size_t b = get_recommended_size_of_planned_transport_window(static_cast<double>(m_window_size / 2));
  const std::size_t c = get_recommended_size_of_planned_transport_window(5);
  const std::size_t lowest = std::min({a, b, c});
  // The weights add up to 50, and the lowest figure is counted once more to pull the result down:
  // 400, 400 and 900 give (8000 + 4000 + 9000 + 4000) / 50 = 500.
  return static_cast<std::size_t>((20.0 * a + 10.0 * b + 10.0 * c + 10.0 * lowest) / 50.0);
}

double network_throttle::get_current_speed() const {
  if (m_history.empty() || m_slot_size == 0) return 0;
  std::uint64_t bytes = 0;
  // The oldest slot is left out of both the sum and the span, so ten slots are averaged over nine
  // seconds. A single slot has no span and gives 0.
  for (std::size_t i = 0; i + 1 < m_history.size(); ++i) bytes += m_history[i].m_size;
  const double span = static_cast<double>(m_history.size() - 1) * m_slot_size;
  return span > 0 ? static_cast<double>(bytes) / span : 0;
}

double network_throttle::get_time_seconds() const {
  using namespace std::chrono;
  // A steady clock does not jump when the system time is set, so slots cannot run backwards.
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms) / 1000.0;
}

void network_throttle::logger_handle_net(const std::string& filename, double time, std::size_t size) {
  // Serialises the appends to the file, from every throttle; no field is
  // behind it.
  static tools::mutex file_lock;
  tools::lock_guard guard(file_lock);
  std::ofstream file(filename, std::ios::app);
  if (!file) {
    MWARNING("Can't open file " << filename);
    return;
  }
  // Both figures lose their fraction: the time is cut to whole seconds and 1500 bytes are written
  // as 1.
  file << static_cast<long long>(time) << " " << static_cast<double>(size / 1024) << "\n";
}

void network_throttle::get_stats(std::uint64_t& total_packets, std::uint64_t& total_bytes) const {
  // These are counted bytes, so packets reported through handle_trafic_tcp() include their
  // overhead and minimum size.
  total_packets = m_total_packets;
  total_bytes = m_total_bytes;
}

}  // namespace net_utils
}  // namespace tesso
