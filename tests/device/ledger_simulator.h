/*
 * Turns a command's bytes into an answer's bytes: the call operator splits and records the
 * command, compute picks a branch by INS, a Reader takes the fields off the payload in order, and
 * put or put_secret append the results. Most commands stand alone, but some rely on state left by
 * earlier ones. 0x70 and 0x80 switch the transaction form of secrets on and off, the prefix and
 * validation commands accumulate text from their first step on, and a ring signature uses the
 * challenge left by the last hash step.
 */
#pragma once
// A simulated wallet application: it decodes each command (class 0x04, INS,
// P1, P2, length, options, payload), records it and answers it, by a
// scripted answer when one is queued, else by computing with the software
// device on a fixed test account. Secrets it hands out are masked with a fixed
// pad and, inside a transaction, followed by a deterministic MAC that it
// checks again when the secret comes back.

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "chain_types/subaddress_index.h"
#include "crypto/crypto-ops.h"
#include "crypto/hash.h"
#include "device/default/device_default.hpp"
#include "device_test_keys.h"
#include "fake_hidapi.h"
#include "ringct/rctOps.h"

namespace device_test {

class LedgerSimulator {
 public:
  // A command as split by the call operator. The class byte is kept only in raw, and for a command
  // shorter than six bytes the missing header fields read as 0.
  struct Command {
    unsigned char ins, p1, p2, length, options;
    bytes payload;
    bytes raw;
  };
  struct Answer {
    bytes data;
    unsigned int sw;
  };

  LedgerSimulator() : keys(account("ledger simulator")) {
    // XORed over each secret that is masked. i * 7 stays within a byte (at most 217) and is never
    // 0xa5, so no pad byte is 0: pad[0] is 0xa5, pad[1] is 0xa2.
    for (int i = 0; i < 32; ++i) pad[i] = static_cast<unsigned char>(0xa5 ^ (i * 7));
  }

  // The APDU peer of the fake hidapi.
  bytes operator()(const bytes& apdu) {
    bytes head = apdu;
    // Lets the header be read from a short command. The payload is cut from apdu itself, so the
    // zeros added here do not show up in it.
    head.resize(std::max<std::size_t>(6, apdu.size()), 0);
    Command c{head[1], head[2], head[3],
              head[4], head[5], bytes(apdu.begin() + std::min<std::size_t>(6, apdu.size()), apdu.end()),
              apdu};
    // Recorded before it is answered, so refused and scripted commands are listed too.
    commands.push_back(c);
    Answer a;
    // A scripted answer bypasses compute, so the command's effects do not happen: a scripted reply
    // to 0x70, for example, leaves in_tx as it was.
    if (!scripted.empty()) {
      a = scripted.front();
      scripted.pop_front();
    } else if (apdu.size() < 6) {
      a = {{}, 0x6700};
    } else {
      a = compute(c);
    }
    bytes out = a.data;
    // The status word ends the answer, high byte first: 0x9000 goes out as 90 00.
    out.push_back(static_cast<unsigned char>(a.sw >> 8));
    out.push_back(static_cast<unsigned char>(a.sw));
    return out;
  }

  // Answers are used up in the order queued, one per command, whatever the command is.
  void script(const bytes& data, unsigned int sw = 0x9000) { scripted.push_back({data, sw}); }

  // The value the host holds for a secret the device handed out.
  rct::key masked(const rct::key& k) const {
    // XOR is its own inverse, so secret_of calls this same function to recover the real secret.
    rct::key out;
    for (int i = 0; i < 32; ++i) out.bytes[i] = k.bytes[i] ^ pad[i];
    return out;
  }
  // Takes the masked form, not the real secret: put_secret and Reader::S both pass what the host
  // holds. As the result depends on nothing else, no table of issued MACs is needed.
  rct::key mac_of(const rct::key& k) const {
    std::string data = "sim mac";
    data.append(reinterpret_cast<const char*>(k.bytes), 32);
    rct::key m;
    crypto::cn_fast_hash(data.data(), data.size(), reinterpret_cast<crypto::hash&>(m));
    return m;
  }

  cryptonote::account_keys keys;
  hw::core::device_default sw;
  std::vector<Command> commands;
  std::deque<Answer> scripted;
  // Decides the size of a secret in both directions: 32 bytes outside a transaction, 64 with its
  // MAC inside one.
  bool in_tx = false;
  // Makes 0x20 refuse the view secret with 0x6982; its P1 0x01 form, the public address, is still
  // answered.
  bool reject_view_key = false;
  std::string prefix;  // streamed prefix bytes
  std::string base;    // the signature base rebuilt from the validation stream
  rct::keyV stream;    // keys of the running challenge stream
  // Set when a challenge stream ends and read by the signing step, so the hash steps have to come
  // first.
  rct::key last_challenge{};
  std::string last_error;

 private:
  // A cursor over the payload. A read past the end yields zeros and clears ok, which is never set
  // again, so a branch can read all its fields and leave the check to the end.
  struct Reader {
    const LedgerSimulator& sim;
    const bytes& p;
    std::size_t at = 0;
    bool ok = true;
    rct::key K() {
      rct::key k{};
      if (at + 32 > p.size()) {
        ok = false;
        return k;
      }
      std::memcpy(k.bytes, p.data() + at, 32);
      at += 32;
      return k;
    }
    rct::key S() {
      const rct::key held = K();
      // The MAC is compared with the held form before unmasking. A wrong one only clears ok; the
      // secret is still returned, and the answer computed from it is dropped later.
      if (sim.in_tx && !(K() == sim.mac_of(held))) ok = false;
      return sim.secret_of(held);
    }
    // High byte first: 00 00 01 02 gives 258.
    std::uint32_t I4() {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
      return v;
    }
    // Low byte first, unlike I4, with major before minor: 01 00 00 00 02 00 00 00 gives major 1,
    // minor 2.
    cryptonote::subaddress_index I8() {
      cryptonote::subaddress_index idx{0, 0};
      for (int i = 0; i < 4; ++i) idx.major |= static_cast<std::uint32_t>(byte()) << (8 * i);
      for (int i = 0; i < 4; ++i) idx.minor |= static_cast<std::uint32_t>(byte()) << (8 * i);
      return idx;
    }
    unsigned char byte() {
      if (at >= p.size()) {
        ok = false;
        return 0;
      }
      return p[at++];
    }
  };
  void put(bytes& out, const rct::key& k) const { out.insert(out.end(), k.bytes, k.bytes + 32); }
  // Must mirror Reader::S, so that what is handed out here is accepted when it comes back.
  void put_secret(bytes& out, const rct::key& real) const {
    const rct::key held = masked(real);
    put(out, held);
    if (in_tx) put(out, mac_of(held));
  }
  // Placeholders stand for the account's own keys.
  rct::key secret_of(const rct::key& held) const {
    rct::key ff;
    std::memset(ff.bytes, 0xff, 32);
    // The placeholders, 32 bytes of 0x00 or 0xff, have to be tested before unmasking; the zero key
    // would otherwise turn into the pad itself.
    if (held == rct::zero()) return rk(keys.view_secret_key);
    if (held == ff) return rk(keys.spend_secret_key);
    return masked(held);
  }
  static crypto::secret_key sk(const rct::key& k) {
    crypto::secret_key s;
    // Gets at the scalar inside the secret key wrapper, so that the 32 bytes are copied into the
    // value itself.
    crypto::ec_scalar& e = tesso::unwrap(s);
    std::memcpy(&e, k.bytes, 32);
    return s;
  }
  template <typename T>
  static T as(const rct::key& k) {
    T v;
    std::memcpy(&v, k.bytes, 32);
    return v;
  }

  // Computes first and checks r.ok at the end, so a short payload or wrong MAC costs the answer
  // its data but does not undo a state change already made.
  Answer compute(const Command& c) {
    Reader r{*this, c.payload};
    bytes out;
    switch (c.ins) {
      case 0x02:
        return {{1, 8, 0}, 0x9000};
      case 0x20:
        if (c.p1 == 0x01) {
          put(out, rk(keys.account_address.view_public_key));
          put(out, rk(keys.account_address.spend_public_key));
        } else {
          if (reject_view_key) return {{}, 0x6982};
          // Sent by put, so the view secret goes out unmasked and without a MAC, unlike secrets
          // sent by put_secret.
          put(out, rk(keys.view_secret_key));
        }
        break;
      case 0x24:
        // With the status word the answer has 202 bytes, which the fake transport splits into four
        // reports of 57, 59, 59 and 27 bytes.
        for (int i = 0; i < 200; ++i) out.push_back(static_cast<unsigned char>(i * 3 + 1));
        break;
      case 0x21:
        break;
      case 0x26: {
        // Declarators are evaluated from left to right, so the order written here is the order in
        // the payload. The other branches rely on this too.
        const rct::key s = r.S(), P = r.K();
        // The result is a four-byte number, high byte first: 00 00 00 01 when the keys match.
        out = {0, 0, 0, static_cast<unsigned char>(sw.verify_keys(sk(s), as<crypto::public_key>(P)) ? 1 : 0)};
        break;
      }
      case 0x30: {
        crypto::public_key P;
        sw.secret_key_to_public_key(sk(r.S()), P);
        put(out, rk(P));
        break;
      }
      case 0x32: {
        const rct::key P = r.K(), s = r.S();
        crypto::key_derivation d;
        // A point that does not decode is refused with 0x6984, apart from the 0x6917 given for a
        // payload that cannot be read.
        if (!sw.generate_key_derivation(as<crypto::public_key>(P), sk(s), d)) return {{}, 0x6984};
        put_secret(out, rk(d));
        break;
      }
      case 0x34: {
        const rct::key d = r.S();
        const std::uint32_t i = r.I4();
        crypto::ec_scalar e;
        sw.derivation_to_scalar(as<crypto::key_derivation>(d), i, e);
        put_secret(out, rk(e));
        break;
      }
      case 0x36: {
        const rct::key d = r.S();
        const std::uint32_t i = r.I4();
        const rct::key P = r.K();
        crypto::public_key out_key;
        sw.derive_public_key(as<crypto::key_derivation>(d), i, as<crypto::public_key>(P), out_key);
        put(out, rk(out_key));
        break;
      }
      case 0x38: {
        const rct::key d = r.S();
        const std::uint32_t i = r.I4();
        // The second secret carries its own MAC, so inside a transaction the payload is 64 + 4 +
        // 64 = 132 bytes, and outside one 68.
        const rct::key s = r.S();
        crypto::secret_key x;
        sw.derive_secret_key(as<crypto::key_derivation>(d), i, sk(s), x);
        put_secret(out, rk(x));
        break;
      }
      case 0x3A: {
        const rct::key P = r.K(), s = r.S();
        crypto::key_image ki;
        sw.generate_key_image(as<crypto::public_key>(P), sk(s), ki);
        put(out, rk(ki));
        break;
      }
      case 0x3B: {
        const rct::key d = r.S();
        const std::uint32_t i = r.I4();
        crypto::view_tag t;
        sw.derive_view_tag(as<crypto::key_derivation>(d), i, t);
        out.push_back(static_cast<unsigned char>(t.data));
        break;
      }
      case 0x3C: {
        const rct::key a = r.S(), b = r.S();
        crypto::secret_key sum;
        sw.sc_secret_add(sum, sk(a), sk(b));
        put_secret(out, rk(sum));
        break;
      }
      case 0x40: {
        crypto::public_key P;
        crypto::secret_key s;
        sw.generate_keys(P, s);
        put(out, rk(P));
        put_secret(out, rk(s));
        break;
      }
      case 0x42: {
        const rct::key P = r.K(), a = r.S();
        rct::key aP;
        sw.scalarmultKey(aP, P, a);
        put(out, aP);
        break;
      }
      case 0x44: {
        rct::key aG;
        sw.scalarmultBase(aG, r.S());
        put(out, aG);
        break;
      }
      case 0x46: {
        const rct::key P = r.K(), d = r.S();
        const std::uint32_t i = r.I4();
        crypto::public_key D;
        sw.derive_subaddress_public_key(as<crypto::public_key>(P), as<crypto::key_derivation>(d), i, D);
        put(out, rk(D));
        break;
      }
      case 0x48: {
        const auto a = sw.get_subaddress(keys, r.I8());
        put(out, rk(a.view_public_key));
        put(out, rk(a.spend_public_key));
        break;
      }
      case 0x4A:
        put(out, rk(sw.get_subaddress_spend_public_key(keys, r.I8())));
        break;
      case 0x4C: {
        const rct::key s = r.S();
        put_secret(out, rk(sw.get_subaddress_secret_key(sk(s), r.I8())));
        break;
      }
      case 0x72:
        break;
      case 0xA0: {
        // B is read even when it is not used, which keeps the later fields in place. Bit 0 of the
        // options says whether it counts.
        const rct::key h = r.K(), R = r.K(), A = r.K(), B = r.K(), D = r.K(), s = r.S();
        boost::optional<crypto::public_key> b;
        if (c.options & 1) b = as<crypto::public_key>(B);
        crypto::signature sig;
        sw.generate_tx_proof(as<crypto::hash>(h), as<crypto::public_key>(R), as<crypto::public_key>(A), b,
                             as<crypto::public_key>(D), sk(s), sig);
        out.insert(out.end(), reinterpret_cast<unsigned char*>(&sig), reinterpret_cast<unsigned char*>(&sig) + 64);
        break;
      }
      case 0x70: {
        // Set before the answer is built, so the transaction secret below already carries its MAC.
        in_tx = true;
        crypto::public_key R;
        crypto::secret_key tx;
        sw.generate_keys(R, tx);
        put(out, rk(R));
        put_secret(out, rk(tx));
        // The placeholders, so the host may send them in this transaction.
        rct::key ff;
        std::memset(ff.bytes, 0xff, 32);
        put(out, rct::zero());
        put(out, mac_of(rct::zero()));
        put(out, ff);
        put(out, mac_of(ff));
        break;
      }
      case 0x80:
        in_tx = false;
        break;
      case 0x76: {
        const rct::key P = r.K(), s = r.S();
        crypto::hash8 id;
        // The id follows the key and the secret, at offset 64 outside a transaction and 96 inside
        // one.
        std::memcpy(id.data, c.payload.data() + r.at, 8);
        sw.encrypt_payment_id(id, as<crypto::public_key>(P), sk(s));
        out.assign(id.data, id.data + 8);
        break;
      }
      case 0x77:
        put(out, sw.genCommitmentMask(r.S()));
        break;
      case 0x78:
      case 0x7A: {
        const rct::key k = r.S();
        // Braces evaluate the two reads from left to right, so the payload fills the tuple in its
        // field order. The answer instead has the amount first and then the mask.
        rct::ecdhTuple t{r.K(), r.K()};
        if (c.ins == 0x78)
          sw.ecdhEncode(t, k, c.options & 2);
        else
          sw.ecdhDecode(t, k, c.options & 2);
        put(out, t.amount);
        put(out, t.mask);
        break;
      }
      case 0x7B:
        if (!txout_keys(r, out)) return {{}, 0x6984};
        break;
      case 0x7C:
        validate(c, out);
        break;
      case 0x7D: {
        // P1 0x01 starts a new prefix and other values extend it. Each chunk is answered with the
        // hash of everything so far, so the reply to the last one is the hash of the whole.
        if (c.p1 == 0x01) prefix.clear();
        prefix.append(reinterpret_cast<const char*>(c.payload.data()), c.payload.size());
        crypto::hash h;
        crypto::cn_fast_hash(prefix.data(), prefix.size(), h);
        put(out, rk(h));
        break;
      }
      case 0x7E:
      case 0x7F:
        if (!ring_step(c, r, out)) return {{}, 0x6984};
        break;
      default:
        return {{}, 0x6d00};
    }
    if (!r.ok) return {{}, 0x6917};
    return {out, 0x9000};
  }

  // The answer's length depends on the flags. Inside a transaction it is 64 bytes of amount key
  // and MAC and 32 of output key, then 32 more for an additional key and 1 for a view tag: at most
  // 129.
  bool txout_keys(Reader& r, bytes& out) {
    const std::uint32_t version = r.I4();
    const rct::key tx_key = r.S(), tx_pub = r.K(), A = r.K(), B = r.K();
    const std::uint32_t index = r.I4();
    const bool is_change = r.byte(), is_sub = r.byte(), need_additional = r.byte();
    // The field is present either way. When it is not needed it is read as a plain key, so no MAC
    // is expected after it.
    const rct::key additional = need_additional ? r.S() : r.K();
    const bool view_tags = r.byte();
    // Stops on an unreadable payload before index is used to size the key list.
    if (!r.ok) return false;
    cryptonote::account_public_address dst{as<crypto::public_key>(B), as<crypto::public_key>(A)};
    // The device looks up the entry at index, so the ones before it can stay unset: for index 2
    // the list has three entries and only the last is filled.
    std::vector<crypto::secret_key> additional_keys(index + 1);
    additional_keys[index] = sk(additional);
    boost::optional<cryptonote::account_public_address> change;
    // The command carries only a flag, while the software device compares addresses. Giving the
    // destination as the change address makes them match.
    if (is_change) change = dst;
    std::vector<crypto::public_key> additional_pubs;
    std::vector<rct::key> amount_keys;
    crypto::public_key P;
    crypto::view_tag tag{};
    if (!sw.generate_output_ephemeral_keys_for(version, keys, as<crypto::public_key>(tx_pub), sk(tx_key), dst, is_sub,
                                               change, index, need_additional, additional_keys, additional_pubs,
                                               amount_keys, P, view_tags, tag))
      return false;
    put_secret(out, amount_keys.back());
    put(out, rk(P));
    if (need_additional) put(out, rk(additional_pubs.back()));
    if (view_tags) out.push_back(static_cast<unsigned char>(tag.data));
    return true;
  }

  // Rebuilds the signature base from the stream, so the prehash is the real one.
  void validate(const Command& c, bytes& out) {
    const std::string payload(c.payload.begin(), c.payload.end());
    if (c.p1 == 0x01 && c.p2 == 0x01) {
      // The first step discards what an earlier validation left, so an abandoned stream does not
      // leak into the next base.
      base = payload;
      outputs_ecdh.clear();
      commitments.clear();
    } else if (c.p1 == 0x01) {
      base += payload;  // pseudo output
    } else if (c.p1 == 0x02) {
      const bool short_amount = c.options & 0x02;
      // Both forms read the same record: 64 bytes start at 162, and 194 is 32 bytes further on, so
      // the short form takes the first 8 bytes of the second half.
      outputs_ecdh += short_amount ? payload.substr(194, 8) : payload.substr(162, 64);
    } else if (c.p1 == 0x03 && c.length == 0x21) {
      // A length of 0x21 is 33, the options byte and one 32-byte commitment; another length with
      // this P1 is the closing step.
      commitments += payload;
    } else {
      rct::keyV hashes(3);
      std::memcpy(hashes[0].bytes, payload.data(), 32);
      // Output data and commitments are gathered separately, so the blob has all the former ahead
      // of all the latter. Its hash goes between the two hashes sent in the payload.
      const std::string blob = base + outputs_ecdh + commitments;
      crypto::cn_fast_hash(blob.data(), blob.size(), reinterpret_cast<crypto::hash&>(hashes[1]));
      std::memcpy(hashes[2].bytes, payload.data() + 32, 32);
      put(out, rct::cn_fast_hash(hashes));
    }
  }
  std::string outputs_ecdh, commitments;

  // P1 picks the step: 0x01 prepares a nonce, 0x02 feeds the challenge and other values sign. A
  // failed read gives false, which compute reports as 0x6984.
  bool ring_step(const Command& c, Reader& r, bytes& out) {
    if (c.p1 == 0x01) {
      rct::key a, aG;
      // An empty payload asks for a nonce and its multiple of G alone; the other form also needs H
      // and the secret for the key image.
      if (c.ins == 0x7E && c.payload.empty()) {
        sw.mlsag_prepare(a, aG);
        put_secret(out, a);
        put(out, aG);
      } else if (c.ins == 0x7E) {
        const rct::key H = r.K(), xx = r.S();
        rct::key aHP, II;
        sw.mlsag_prepare(H, xx, a, aG, aHP, II);
        put_secret(out, a);
        put(out, aG);
        put(out, aHP);
        put(out, II);
      } else {
        // p is a device secret, checked and unmasked, but z comes as plain bytes with no MAC, and
        // so it does in the signing step.
        const rct::key p = r.S(), z = r.K(), H = r.K();
        rct::key I, D, aH;
        sw.clsag_prepare(p, z, I, D, H, a, aG, aH);
        put_secret(out, a);
        put(out, aG);
        put(out, aH);
        put(out, I);
        put(out, D);
      }
    } else if (c.p1 == 0x02) {
      if (c.p2 == 1) stream.clear();
      stream.push_back(r.K());
      // Option bit 0x80 means more keys follow. Until it is clear, the answer repeats the previous
      // challenge; for three keys only the third reply is the new one.
      if (!(c.options & 0x80)) {
        last_challenge = rct::hash_to_scalar(stream);
        stream.clear();
      }
      put(out, last_challenge);
    } else if (c.ins == 0x7E) {
      const rct::key xx = r.S(), alpha = r.S();
      rct::key s;
      // Computes alpha - c*xx modulo the group order, with the challenge kept here and not one
      // sent by the host.
      sc_mulsub(s.bytes, last_challenge.bytes, xx.bytes, alpha.bytes);
      put(out, s);
    } else {
      const rct::key a = r.S(), p = r.S(), z = r.K(), mu_P = r.K(), mu_C = r.K();
      rct::key s;
      sw.clsag_sign(last_challenge, a, p, z, mu_P, mu_C, s);
      put(out, s);
    }
    return r.ok;
  }

  unsigned char pad[32];
};

}  // namespace device_test
