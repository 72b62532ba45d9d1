// The payments file: the ledger as one binary archive in "rpcpayments.bin", the previous copy kept
// beside it as "rpcpayments.bin.old", and the older portable form still read.

#include <sys/stat.h>

#include <boost/archive/archive_exception.hpp>
#include <sstream>
#include <stdexcept>

#include "common/util.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_boost_serialization.h"
#include "serialization/binary_utils.h"
#include "serialization/containers.h"
#include "serialization/crypto.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace cryptonote {

namespace {

const char* const file_name = "rpcpayments.bin";
// A ledger file far larger than any real table is not read into memory.
constexpr std::size_t max_file_size = 512u << 20;

template <bool W>
bool serialize_client(binary_archive<W>& ar, rpc_payment::client_info& c) {
  std::uint32_t version = 0;
  VARINT_FIELD(version);
  FIELD(c.block);
  FIELD(c.previous_block);
  FIELD(c.hashing_blob);
  FIELD(c.previous_hashing_blob);
  VARINT_FIELD(c.seed_height);
  VARINT_FIELD(c.previous_seed_height);
  FIELD(c.seed_hash);
  FIELD(c.previous_seed_hash);
  VARINT_FIELD(c.cookie);
  FIELD(c.top);
  FIELD(c.previous_top);
  VARINT_FIELD(c.credits);
  FIELD(c.payments);
  FIELD(c.previous_payments);
  FIELD(c.update_time);
  FIELD(c.last_request_timestamp);
  FIELD(c.block_template_update_time);
  VARINT_FIELD(c.credits_total);
  VARINT_FIELD(c.credits_used);
  VARINT_FIELD(c.nonces_good);
  VARINT_FIELD(c.nonces_stale);
  VARINT_FIELD(c.nonces_bad);
  VARINT_FIELD(c.nonces_dupe);
  return ar.good();
}

// A pair's element count must be 2.
bool read_pair_mark(binary_archive<false>& ar) {
  std::size_t n = 0;
  ar.begin_array(n);
  return ar.good() && n == 2;
}

// Double quotes around the path, with any quote or ampersand inside preceded by an ampersand.
std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The two file forms; a friend of the ledger so that it can fill the members directly.
struct rpc_payment_file {
  static bool write(const rpc_payment& p, std::string& bytes) REQUIRES(p.m_mutex) {
    std::ostringstream os;
    binary_archive<true> ar{os};
    ar.serialize_uvarint(std::uint32_t{0});
    ar.serialize_uvarint(static_cast<std::uint64_t>(p.m_clients.size()));
    for (const auto& e : p.m_clients) {
      ar.serialize_uvarint(std::uint64_t{2});
      ar.serialize_blob(&e.first, sizeof(e.first));
      // The block members cache their hashes, so the writer works on a copy.
      rpc_payment::client_info copy = e.second;
      if (!serialize_client(ar, copy)) return false;
    }
    ar.serialize_uvarint(static_cast<std::uint64_t>(p.m_hashrate.size()));
    for (const auto& e : p.m_hashrate) {
      ar.serialize_uvarint(std::uint64_t{2});
      ar.serialize_uvarint(e.first);
      ar.serialize_uvarint(e.second);
    }
    for (std::uint64_t v :
         {p.m_credits_total, p.m_credits_used, p.m_nonces_good, p.m_nonces_stale, p.m_nonces_bad, p.m_nonces_dupe})
      ar.serialize_uvarint(v);
    bytes = os.str();
    return ar.good();
  }

  static bool read_current(rpc_payment& p, const std::string& bytes) REQUIRES(p.m_mutex) {
    binary_archive<false> ar{tesso::strspan(bytes)};
    std::uint32_t version = 0;
    ar.serialize_uvarint(version);
    std::uint64_t count = 0;
    ar.serialize_uvarint(count);
    if (!ar.good() || count > ar.bytes_left()) return false;
    rpc_payment::client_table clients;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!read_pair_mark(ar)) return false;
      crypto::public_key key;
      ar.serialize_blob(&key, sizeof(key));
      rpc_payment::client_info info;
      if (!ar.good() || !serialize_client(ar, info)) return false;
      clients.emplace(key, std::move(info));
    }
    std::map<std::uint64_t, std::uint64_t> hashrate;
    ar.serialize_uvarint(count);
    if (!ar.good() || count > ar.bytes_left()) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t second = 0, hashes = 0;
      if (!read_pair_mark(ar)) return false;
      ar.serialize_uvarint(second);
      ar.serialize_uvarint(hashes);
      if (!ar.good()) return false;
      hashrate.emplace(second, hashes);
    }
    std::uint64_t totals[6] = {};
    for (auto& v : totals) ar.serialize_uvarint(v);
    if (!ar.good() || !ar.at_end()) return false;
    p.m_clients = std::move(clients);
    p.m_hashrate = std::move(hashrate);
    set_totals(p, totals);
    return true;
  }

  static bool read_older(rpc_payment& p, const std::string& bytes) REQUIRES(p.m_mutex) {
    rpc_payment_older_form f;
    try {
      std::istringstream is(bytes);
      boost::archive::portable_binary_iarchive ia(is);
      ia >> f;
      // The whole file is the one archive.
      if (is.peek() != std::char_traits<char>::eof()) return false;
    } catch (const std::exception&) {
      return false;
    }
    p.m_clients = std::move(f.clients);
    p.m_hashrate = std::move(f.hashrate);
    const std::uint64_t totals[6] = {f.credits_total, f.credits_used, f.nonces_good,
                                     f.nonces_stale,  f.nonces_bad,   f.nonces_dupe};
    set_totals(p, totals);
    return true;
  }

  static void set_totals(rpc_payment& p, const std::uint64_t (&t)[6]) REQUIRES(p.m_mutex) {
    p.m_credits_total = t[0];
    p.m_credits_used = t[1];
    p.m_nonces_good = t[2];
    p.m_nonces_stale = t[3];
    p.m_nonces_bad = t[4];
    p.m_nonces_dupe = t[5];
  }
};

bool rpc_payment::serialize_to(std::string& bytes) const {
  tools::lock_guard lock(m_mutex);
  return rpc_payment_file::write(*this, bytes);
}

bool rpc_payment::parse_current(const std::string& bytes) {
  tools::lock_guard lock(m_mutex);
  return rpc_payment_file::read_current(*this, bytes);
}

bool rpc_payment::parse_older(const std::string& bytes) {
  tools::lock_guard lock(m_mutex);
  return rpc_payment_file::read_older(*this, bytes);
}

void rpc_payment::clear_unlocked() {
  m_clients.clear();
  m_hashrate.clear();
  const std::uint64_t zero[6] = {};
  rpc_payment_file::set_totals(*this, zero);
}

bool rpc_payment::load_bytes(const std::string& bytes) {
  if (rpc_payment_file::read_current(*this, bytes)) return true;
  clear_unlocked();
  if (rpc_payment_file::read_older(*this, bytes)) return true;
  clear_unlocked();
  return false;
}

bool rpc_payment::readable_ledger(const std::string& path) const {
  std::string bytes;
  if (!tesso::file_io_utils::load_file_to_string(path, bytes, max_file_size)) return false;
  rpc_payment probe(m_payment_address, m_difficulty, m_credits_per_hash_found);
  // A probe no other thread sees: holding its lock costs nothing and keeps load_bytes's requirement true.
  tools::lock_guard lock(probe.m_mutex);
  return probe.load_bytes(bytes);
}

bool rpc_payment::store_unlocked(const std::string& directory) const {
  const std::string dir = directory.empty() ? m_data_directory : directory;
  MDEBUG("storing rpc payments data to " << dir);
  if (!tools::create_directories_if_necessary(dir)) {
    MWARNING("Failed to create data directory: " << dir);
    return false;
  }
  std::string bytes;
  if (!rpc_payment_file::write(*this, bytes)) return false;
  const std::string path = dir + "/" + file_name;
  const std::string old_path = path + ".old";
  // A symbolic link put at the name during the run is replaced, never written through.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0)
    MWARNING("Failed to remove the link " << quoted(path) << " in the ledger's place");
  // The new content goes in by an atomic rename; until then the last copy stays readable as
  // ".old", which load falls back to. A main file that does not read as a ledger is not worth
  // keeping and must not push the last good copy out.
  if (tesso::file_io_utils::is_file_exist(path) && readable_ledger(path)) {
    if (const std::error_code ec = tools::replace_file(path, old_path))
      MWARNING("Failed to rename " << quoted(path) << " to " << quoted(old_path) << ": " << ec.category().name() << ":"
                                   << ec.value());
  }
  if (!tesso::file_io_utils::save_string_to_file(path, bytes)) {
    MWARNING("Failed to save RPC payments to file " << quoted(path));
    return false;
  }
  return true;
}

bool rpc_payment::store(const std::string& directory) const {
  tools::lock_guard lock(m_mutex);
  try {
    return store_unlocked(directory);
  } catch (const std::exception& e) {
    MERROR("Exception at [rpc_payment::store], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [rpc_payment::store], generic exception \"...\"");
  }
  return false;
}

std::string rpc_payment::ledger_refusal(const std::string& directory) {
  const std::string path = directory + "/" + file_name;
  // Both are written: a link at either name would have the ledger written through it.
  for (const std::string& p : {path, path + ".old"})
    if (const std::string fault = tesso::file_io_utils::own_file_fault(p); !fault.empty())
      return "The RPC payment ledger " + p + " " + fault;
  return {};
}

bool rpc_payment::load(const std::string& directory) {
  if (const std::string refusal = ledger_refusal(directory); !refusal.empty()) throw std::runtime_error(refusal);
  tools::lock_guard lock(m_mutex);
  try {
    m_data_directory = directory;
    const std::string path = directory + "/" + file_name;
    const std::string old_path = path + ".old";
    MINFO("loading rpc payments data from " << path);
    clear_unlocked();
    std::string bytes;
    const bool have_main = tesso::file_io_utils::load_file_to_string(path, bytes, max_file_size);
    if (have_main && load_bytes(bytes)) return true;
    if (have_main) MERROR("Failed to load RPC payments file " << quoted(path));
    // A store that stopped between keeping the old copy and writing the new one, or a damaged
    // main file: the previous copy is the last good state. The damaged file stays where it is.
    std::string old_bytes;
    if (tesso::file_io_utils::load_file_to_string(old_path, old_bytes, max_file_size)) {
      MINFO("loading rpc payments data from " << old_path);
      if (load_bytes(old_bytes)) return true;
      MERROR("Failed to load RPC payments file " << quoted(old_path));
    }
    return true;
  } catch (const std::exception& e) {
    MERROR("Exception at [rpc_payment::load], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [rpc_payment::load], generic exception \"...\"");
  }
  clear_unlocked();
  return false;
}

}  // namespace cryptonote
