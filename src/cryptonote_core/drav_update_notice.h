#pragma once
// The signed notice that tells operators a protocol upgrade is required at a
// given block. A node takes it from its local notice file or from a peer,
// keeps the newest valid one and passes it on in its sync data.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/thread_annotations.h"

namespace cryptonote {

// Bytes 0..7 sequence, 8..15 fork height, 16..23 deadline (Unix seconds), all
// big-endian; byte 24 the required version; 25..88 the Ed25519 signature.
using drav_update_notice = std::array<std::uint8_t, 89>;

struct drav_notice_fields {
  std::uint64_t sequence;
  std::uint64_t fork_height;
  std::uint64_t deadline;
  std::uint8_t version;
};

inline constexpr std::size_t drav_notice_size = 89;
inline constexpr std::size_t drav_notice_key_size = 32;
inline constexpr std::size_t drav_notice_signed_fields = 25;
inline constexpr std::uint64_t drav_notice_fork_height = 10000;
inline constexpr std::uint8_t drav_notice_version = 17;
inline constexpr std::uint64_t drav_notice_max_window = 604800;

// Signatures are made over this string followed by notice bytes 0..24, so a
// signature from the notice key cannot be replayed in any other context. The
// operators' signing program must use exactly these 28 bytes.
inline constexpr std::string_view drav_notice_signing_domain = "ZELD-DRAV-UPDATE-NOTICE-V001";
static_assert(drav_notice_signing_domain.size() == 28);

inline constexpr const char* drav_notice_public_key_path = "/etc/drav-node-update/notice-public.raw";
inline constexpr const char* drav_notice_file_path = "/var/lib/drav-autodeploy/drav-p2p-notice.bin";

// Checks the fields and the signature at Unix time `now`; `fields` is written
// only on success.
bool verify_drav_update_notice(const drav_update_notice& notice, std::uint64_t now,
                               const std::array<std::uint8_t, 32>& public_key, drav_notice_fields& fields);

// Builds a notice from its fields and signs it with the raw 32-byte Ed25519
// private key. False if the signature library fails.
bool sign_drav_update_notice(const drav_notice_fields& fields, const std::array<std::uint8_t, 32>& private_key,
                             drav_update_notice& notice);

namespace drav_notice_seam {
// Where a notice holder finds its two files and how it reads both clocks;
// empty clocks mean the system ones.
struct settings {
  std::string public_key_path = drav_notice_public_key_path;
  std::string notice_path = drav_notice_file_path;
  std::function<std::uint64_t()> unix_now;
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};
}  // namespace drav_notice_seam

// The held notice, its fields and the two intervals, behind one mutex. A node
// keeps one for the whole process (the functions below); tests that run
// several nodes in one process give each its own.
class drav_notice_holder {
 public:
  drav_notice_holder() = default;
  explicit drav_notice_holder(drav_notice_seam::settings s) : m_settings(std::move(s)) {}
  drav_notice_holder(const drav_notice_holder&) = delete;
  drav_notice_holder& operator=(const drav_notice_holder&) = delete;

  // See current_drav_update_notice and receive_drav_update_notice.
  drav_update_notice current() EXCLUDES(m_mutex);
  void receive(const drav_update_notice& notice, std::uint8_t own_version) EXCLUDES(m_mutex);
  // Forgets the held notice and both intervals and takes new settings.
  void reset(drav_notice_seam::settings s) EXCLUDES(m_mutex);

  // The process's own holder, on the fixed paths and the system clocks.
  static drav_notice_holder& process();

 private:
  bool accept(const drav_update_notice& notice, std::uint64_t now) REQUIRES(m_mutex);
  std::uint64_t wall() const REQUIRES(m_mutex);
  std::chrono::steady_clock::time_point mono() const REQUIRES(m_mutex);

  tools::mutex m_mutex;
  drav_notice_seam::settings m_settings GUARDED_BY(m_mutex);
  drav_update_notice m_current GUARDED_BY(m_mutex){};
  drav_notice_fields m_last GUARDED_BY(m_mutex){};
  std::chrono::steady_clock::time_point m_next_disk_read GUARDED_BY(m_mutex) =
      std::chrono::steady_clock::time_point::min();
  std::chrono::steady_clock::time_point m_next_peer_check GUARDED_BY(m_mutex) =
      std::chrono::steady_clock::time_point::min();
};

// The notice to put in outgoing sync data: the held one until its deadline,
// 89 zero bytes otherwise. Re-reads the notice file at most once a minute.
drav_update_notice current_drav_update_notice();

// Offers a notice received from a peer. `own_version` is the version this
// node runs at the notice's fork height; a warning is logged when it is lower.
void receive_drav_update_notice(const drav_update_notice& notice, std::uint8_t own_version);

// Lets tests point the process holder's two files at a temporary folder and
// drive both clocks. install() also resets the held notice and both
// intervals; restore() puts the fixed paths and the system clocks back and
// resets as well.
namespace drav_notice_seam {
void install(settings s);
void restore();
}  // namespace drav_notice_seam

}  // namespace cryptonote
