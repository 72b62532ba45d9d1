#include "cryptonote_core/drav_update_notice.h"

#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

namespace cryptonote {

namespace {

using steady = std::chrono::steady_clock;

constexpr auto disk_read_interval = std::chrono::seconds(60);
constexpr auto peer_check_interval = std::chrono::seconds(1);
constexpr std::size_t signed_message_size = drav_notice_signing_domain.size() + drav_notice_signed_fields;

std::uint64_t read_be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void write_be64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

drav_notice_fields parse(const drav_update_notice& n) {
  return {read_be64(n.data()), read_be64(n.data() + 8), read_be64(n.data() + 16), n[24]};
}

std::array<std::uint8_t, signed_message_size> signed_message(const drav_update_notice& n) {
  std::array<std::uint8_t, signed_message_size> msg{};
  std::memcpy(msg.data(), drav_notice_signing_domain.data(), drav_notice_signing_domain.size());
  std::memcpy(msg.data() + drav_notice_signing_domain.size(), n.data(), drav_notice_signed_fields);
  return msg;
}

using pkey_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A file counts only if it holds exactly N bytes; anything but a regular
// file at the name (a FIFO would hold the reader) counts as none.
template <std::size_t N>
bool read_exact(const std::string& path, std::array<std::uint8_t, N>& out) {
  std::string bytes;
  if (!tesso::file_io_utils::load_file_to_string(path, bytes, N) || bytes.size() != N) return false;
  std::memcpy(out.data(), bytes.data(), N);
  return true;
}

}  // namespace

bool verify_drav_update_notice(const drav_update_notice& notice, std::uint64_t now,
                               const std::array<std::uint8_t, 32>& public_key, drav_notice_fields& fields) {
  const drav_notice_fields f = parse(notice);
  if (f.sequence == 0 || f.fork_height != drav_notice_fork_height || f.version != drav_notice_version ||
      now >= f.deadline)
    return false;
  if (f.deadline - now > drav_notice_max_window) return false;

  pkey_ptr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
               &EVP_PKEY_free);
  md_ctx_ptr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  const auto msg = signed_message(notice);
  if (EVP_DigestVerify(ctx.get(), notice.data() + drav_notice_signed_fields, notice.size() - drav_notice_signed_fields,
                       msg.data(), msg.size()) != 1)
    return false;
  fields = f;
  return true;
}

bool sign_drav_update_notice(const drav_notice_fields& fields, const std::array<std::uint8_t, 32>& private_key,
                             drav_update_notice& notice) {
  drav_update_notice n{};
  write_be64(n.data(), fields.sequence);
  write_be64(n.data() + 8, fields.fork_height);
  write_be64(n.data() + 16, fields.deadline);
  n[24] = fields.version;

  pkey_ptr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(), private_key.size()),
               &EVP_PKEY_free);
  md_ctx_ptr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  const auto msg = signed_message(n);
  std::size_t sig_len = n.size() - drav_notice_signed_fields;
  if (EVP_DigestSign(ctx.get(), n.data() + drav_notice_signed_fields, &sig_len, msg.data(), msg.size()) != 1 ||
      sig_len != n.size() - drav_notice_signed_fields)
    return false;
  notice = n;
  return true;
}

bool drav_notice_holder::accept(const drav_update_notice& notice, std::uint64_t now) {
  std::array<std::uint8_t, drav_notice_key_size> key{};
  if (!read_exact(m_settings.public_key_path, key)) return false;
  drav_notice_fields fields{};
  if (!verify_drav_update_notice(notice, now, key, fields)) return false;
  m_current = notice;
  m_last = fields;
  return true;
}

std::uint64_t drav_notice_holder::wall() const {
  return m_settings.unix_now ? m_settings.unix_now() : static_cast<std::uint64_t>(std::time(nullptr));
}

steady::time_point drav_notice_holder::mono() const {
  return m_settings.steady_now ? m_settings.steady_now() : steady::now();
}

drav_update_notice drav_notice_holder::current() {
  tools::lock_guard guard(m_mutex);
  const std::uint64_t now = wall();
  const steady::time_point steady_now = mono();
  if (steady_now >= m_next_disk_read) {
    m_next_disk_read = steady_now + disk_read_interval;
    drav_update_notice from_file{};
    if (read_exact(m_settings.notice_path, from_file) && parse(from_file).sequence > m_last.sequence)
      accept(from_file, now);
  }
  if (now < m_last.deadline) return m_current;
  return drav_update_notice{};
}

void drav_notice_holder::receive(const drav_update_notice& notice, std::uint8_t own_version) {
  tools::lock_guard guard(m_mutex);
  if (parse(notice).sequence <= m_last.sequence) return;
  const steady::time_point steady_now = mono();
  if (steady_now < m_next_peer_check) return;
  // Set before the check, so a bad notice also uses up the second.
  m_next_peer_check = steady_now + peer_check_interval;
  if (accept(notice, wall()) && own_version < m_last.version)
    MCWARNING("default", "Signed DRAV upgrade notice: protocol " << static_cast<unsigned>(m_last.version)
                                                                 << " is required at block " << m_last.fork_height
                                                                 << ". Check the official update channel.");
}

void drav_notice_holder::reset(drav_notice_seam::settings s) {
  tools::lock_guard guard(m_mutex);
  m_settings = std::move(s);
  m_current = {};
  m_last = {};
  m_next_disk_read = steady::time_point::min();
  m_next_peer_check = steady::time_point::min();
}

drav_notice_holder& drav_notice_holder::process() {
  static drav_notice_holder holder;
  return holder;
}

drav_update_notice current_drav_update_notice() { return drav_notice_holder::process().current(); }

void receive_drav_update_notice(const drav_update_notice& notice, std::uint8_t own_version) {
  drav_notice_holder::process().receive(notice, own_version);
}

namespace drav_notice_seam {

void install(settings s) { drav_notice_holder::process().reset(std::move(s)); }

void restore() { drav_notice_holder::process().reset(settings{}); }

}  // namespace drav_notice_seam

}  // namespace cryptonote
