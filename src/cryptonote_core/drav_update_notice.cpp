#include "cryptonote_core/drav_update_notice.h"

#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "tesso/misc_log_ex.h"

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

// A file counts only if it holds exactly N bytes.
template <std::size_t N>
bool read_exact(const std::string& path, std::array<std::uint8_t, N>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::array<char, N + 1> buf{};
  f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (f.bad() || f.gcount() != static_cast<std::streamsize>(N)) return false;
  std::memcpy(out.data(), buf.data(), N);
  return true;
}

struct module_state {
  drav_update_notice current{};
  drav_notice_fields last{};
  steady::time_point next_disk_read = steady::time_point::min();
  steady::time_point next_peer_check = steady::time_point::min();
  std::string public_key_path = drav_notice_public_key_path;
  std::string notice_path = drav_notice_file_path;
  std::function<std::uint64_t()> unix_now;
  std::function<steady::time_point()> steady_now;

  std::uint64_t wall() const { return unix_now ? unix_now() : static_cast<std::uint64_t>(std::time(nullptr)); }
  steady::time_point mono() const { return steady_now ? steady_now() : steady::now(); }
};

std::mutex notice_mutex;
module_state state;

// Called with notice_mutex held.
bool accept(const drav_update_notice& notice, std::uint64_t now) {
  std::array<std::uint8_t, drav_notice_key_size> key{};
  if (!read_exact(state.public_key_path, key)) return false;
  drav_notice_fields fields{};
  if (!verify_drav_update_notice(notice, now, key, fields)) return false;
  state.current = notice;
  state.last = fields;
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

drav_update_notice current_drav_update_notice() {
  std::lock_guard<std::mutex> guard(notice_mutex);
  const std::uint64_t now = state.wall();
  const steady::time_point mono = state.mono();
  if (mono >= state.next_disk_read) {
    state.next_disk_read = mono + disk_read_interval;
    drav_update_notice from_file{};
    if (read_exact(state.notice_path, from_file) && parse(from_file).sequence > state.last.sequence)
      accept(from_file, now);
  }
  if (now < state.last.deadline) return state.current;
  return drav_update_notice{};
}

void receive_drav_update_notice(const drav_update_notice& notice, std::uint8_t own_version) {
  std::lock_guard<std::mutex> guard(notice_mutex);
  if (parse(notice).sequence <= state.last.sequence) return;
  const steady::time_point mono = state.mono();
  if (mono < state.next_peer_check) return;
  // Set before the check, so a bad notice also uses up the second.
  state.next_peer_check = mono + peer_check_interval;
  if (accept(notice, state.wall()) && own_version < state.last.version)
    MCWARNING("default", "Signed DRAV upgrade notice: protocol " << static_cast<unsigned>(state.last.version)
                                                                 << " is required at block " << state.last.fork_height
                                                                 << ". Check the official update channel.");
}

namespace drav_notice_seam {

void install(settings s) {
  std::lock_guard<std::mutex> guard(notice_mutex);
  state = module_state{};
  state.public_key_path = std::move(s.public_key_path);
  state.notice_path = std::move(s.notice_path);
  state.unix_now = std::move(s.unix_now);
  state.steady_now = std::move(s.steady_now);
}

void restore() {
  std::lock_guard<std::mutex> guard(notice_mutex);
  state = module_state{};
}

}  // namespace drav_notice_seam

}  // namespace cryptonote
