#pragma once
// Atomic-unit amounts as decimal coin text and back.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <string>

namespace cryptonote {

// -1 (all ones) as decimal point means the process-wide default.
std::string print_money(std::uint64_t amount, unsigned int decimal_point = -1);
std::string print_money(const boost::multiprecision::uint128_t& amount, unsigned int decimal_point = -1);

unsigned int get_default_decimal_point();
// Allowed: 0, 2, 5, 8. Anything else logs and throws std::runtime_error.
void set_default_decimal_point(unsigned int decimal_point = -1);
std::string get_unit(unsigned int decimal_point = -1);

// Always at the default decimal point; `amount` is untouched on false.
bool parse_amount(std::uint64_t& amount, const std::string& str_amount);

// Rounds up to a number of significant decimal digits; throws when the result does not fit.
std::uint64_t round_money_up(std::uint64_t amount, unsigned significant_digits);
std::string round_money_up(const std::string& amount, unsigned significant_digits);

}  // namespace cryptonote
