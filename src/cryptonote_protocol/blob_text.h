#pragma once
// How a peer's bad blob appears in a log line. A block-object answer may
// carry 128 MiB, so a line shows the first bytes in hex and the length, never
// the whole blob.

#include <cstddef>
#include <string>
#include <string_view>

namespace cryptonote {

// Blobs of up to this many bytes are shown whole.
inline constexpr std::size_t blob_text_bytes = 64;

// Lower-case hex of the blob, or of its first bytes followed by
// "... (<n> bytes)" when it is longer.
std::string blob_text(std::string_view blob);

}  // namespace cryptonote
