#include "cryptonote_basic/money_text.h"

#include <atomic>
#include <boost/algorithm/string/trim.hpp>
#include <sstream>
#include <stdexcept>

#include "tesso/misc_log_ex.h"
#include "tesso/storages/parserse_base_utils.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

namespace {

constexpr unsigned int default_from_caller = static_cast<unsigned int>(-1);
std::atomic<unsigned int> default_decimal_point(8);

unsigned int effective_point(unsigned int decimal_point) {
  return decimal_point == default_from_caller ? default_decimal_point.load() : decimal_point;
}

[[noreturn]] void throw_logged(const std::string& message) {
  MERROR(message);
  throw std::runtime_error(message);
}

[[noreturn]] void invalid_decimal_point(unsigned int decimal_point) {
  throw_logged("Invalid Vemora decimal point specification: " + std::to_string(decimal_point));
}

void insert_money_decimal_point(std::string& s, unsigned int decimal_point) {
  decimal_point = effective_point(decimal_point);
  if (s.size() < decimal_point + 1) s.insert(0, decimal_point + 1 - s.size(), '0');
  if (decimal_point > 0) s.insert(s.size() - decimal_point, ".");
}

// Decimal digits only; false when the value does not fit.
bool digits_to_uint64(const std::string& s, std::uint64_t& out) {
  std::uint64_t v = 0;
  for (char c : s) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

std::string print_money(std::uint64_t amount, unsigned int decimal_point) {
  std::string s = std::to_string(amount);
  insert_money_decimal_point(s, decimal_point);
  return s;
}

std::string print_money(const boost::multiprecision::uint128_t& amount, unsigned int decimal_point) {
  std::stringstream ss;
  ss << amount;
  std::string s = ss.str();
  insert_money_decimal_point(s, decimal_point);
  return s;
}

unsigned int get_default_decimal_point() { return default_decimal_point; }

void set_default_decimal_point(unsigned int decimal_point) {
  switch (decimal_point) {
    case 8:
    case 5:
    case 2:
    case 0:
      default_decimal_point.exchange(decimal_point);
      return;
    default:
      invalid_decimal_point(decimal_point);
  }
}

std::string get_unit(unsigned int decimal_point) {
  decimal_point = effective_point(decimal_point);
  switch (decimal_point) {
    case 8:
      return "DRAV";
    case 5:
      return "milli-DRAV";
    case 2:
      return "micro-DRAV";
    case 0:
      return "atomic-DRAV";
    default:
      invalid_decimal_point(decimal_point);
  }
}

bool parse_amount(std::uint64_t& amount, const std::string& str_amount_) {
  std::string str_amount = str_amount_;
  boost::algorithm::trim(str_amount);

  const std::size_t decimal_point = default_decimal_point;
  std::size_t fraction_size = 0;
  const std::size_t point_index = str_amount.find('.');
  if (point_index != std::string::npos) {
    fraction_size = str_amount.size() - point_index - 1;
    while (fraction_size > decimal_point && str_amount.back() == '0') {
      str_amount.pop_back();
      --fraction_size;
    }
    if (fraction_size > decimal_point) return false;
    str_amount.erase(point_index, 1);
  }

  if (str_amount.empty()) return false;
  if (fraction_size < decimal_point) str_amount.append(decimal_point - fraction_size, '0');

  for (char c : str_amount)
    if (!tesso::misc_utils::parse::isdigit(c)) return false;

  std::uint64_t value = 0;
  if (!digits_to_uint64(str_amount, value)) return false;
  amount = value;
  return true;
}

std::uint64_t round_money_up(std::uint64_t amount, unsigned significant_digits) {
  if (significant_digits == 0) throw_logged("significant_digits must not be 0");

  std::string s = std::to_string(amount);
  if (significant_digits < s.size()) {
    bool rest_zero = true;
    for (std::size_t n = significant_digits; n < s.size(); ++n) {
      if (s[n] != '0') {
        rest_zero = false;
        s[n] = '0';
      }
    }
    if (!rest_zero) {
      std::size_t pos = significant_digits;
      bool carry = true;
      while (carry && pos-- > 0) {
        if (s[pos] == '9') {
          s[pos] = '0';
        } else {
          ++s[pos];
          carry = false;
        }
      }
      if (carry) s.insert(0, 1, '1');
    }
  }

  std::uint64_t value = 0;
  if (!digits_to_uint64(s, value)) throw_logged("Failed to parse rounded amount: " + s);
  return value;
}

std::string round_money_up(const std::string& s, unsigned significant_digits) {
  std::uint64_t amount = 0;
  if (!parse_amount(amount, s)) throw_logged("Failed to parse amount: " + s);
  return print_money(round_money_up(amount, significant_digits));
}

}  // namespace cryptonote
