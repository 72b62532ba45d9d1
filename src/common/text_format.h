#pragma once
// Human-readable numbers, text measured and wrapped by columns, shell
// patterns, dotted version comparison and "major:minor" pairs.

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools {

std::string get_human_readable_bytes(std::uint64_t bytes);
std::string get_human_readable_timespan(std::uint64_t seconds);
// "<unknown>" before 2009-02-13 23:31:30 UTC and past what the UTC conversion covers.
std::string get_human_readable_timestamp(std::uint64_t ts);

// Every UTF-8 character is one column. Invalid UTF-8 is logged and comes back
// whole, with its byte length as its width.
std::pair<std::string, std::size_t> get_string_prefix_by_width(const std::string& s, std::size_t columns);
std::size_t get_string_width(const std::string& s);

// Wraps at blanks, cutting words wider than `columns`. With 0 columns nothing
// is cut and every word gets a line of its own.
std::vector<std::pair<std::string, std::size_t>> split_line_by_width(const std::string& s, std::size_t columns);
// The same for every line of `s`; empty lines vanish.
std::vector<std::pair<std::string, std::size_t>> split_string_by_width(const std::string& s, std::size_t columns);

// "*" and "?" become ".*" and "."; a backslash escapes them. Nothing else is escaped.
std::string glob_to_regex(const std::string& val);

// Negative, 0 or positive as v0 sorts before, with or after v1; pieces
// between "." and "-" compare by their leading digits.
int vercmp(const char* v0, const char* v1);

// "3:50" -> (3, 50); anything but two unsigned 32-bit decimals around one ':' -> none.
boost::optional<std::pair<std::uint32_t, std::uint32_t>> parse_subaddress_lookahead(const std::string& str);

}  // namespace tools
