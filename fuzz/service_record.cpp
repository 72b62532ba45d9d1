// libFuzzer target over the service registry's record file: any text must
// read as a record (unknown and malformed lines skipped), keep the name of
// the file it came from, and write back to a text that reads as the same
// record. The recorded command line must split, and its arguments quoted
// again must split back to the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform/service_control.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::service_record record;
  bool pending = false;
  platform::parse_service_record("DRAV Daemon", text, record, pending);
  if (record.name != "DRAV Daemon") std::abort();

  const std::string written = platform::format_service_record(record, pending);
  platform::service_record again;
  bool pending_again = !pending;
  platform::parse_service_record("DRAV Daemon", written, again, pending_again);
  if (pending_again != pending || platform::format_service_record(again, pending_again) != written) std::abort();

  const std::vector<std::string> args = platform::split_command_line(record.command_line);
  std::string quoted;
  for (const auto& a : args) quoted += (quoted.empty() ? "" : " ") + platform::quote_command_argument(a);
  if (platform::split_command_line(quoted) != args) std::abort();
  return 0;
}
