#include <gtest/gtest.h>

#include "net/error.h"

TEST(NetError, CategoryNameMessagesAndConditions) {
  const std::error_category& cat = net::error_category();
  EXPECT_EQ(&cat, &net::error_category());
  EXPECT_STREQ(cat.name(), "net::error_category");

  const char* messages[] = {"Invalid response signature from DNSSEC enabled domain",
                            "Failed to retrieve desired DNS record",
                            "Expected top-level domain",
                            "Invalid encoding",
                            "Host value is not valid",
                            "Invalid I2P address",
                            "CIDR netmask outside of 0-32 range",
                            "Invalid port value (expected 0-65535)",
                            "Invalid/unsupported scheme was provided",
                            "Invalid Tor address",
                            "User or pass was provided unexpectedly",
                            "Network address not supported"};
  for (int v = 1; v <= 12; ++v) EXPECT_EQ(cat.message(v), messages[v - 1]) << v;
  for (int v : {0, 13, -1}) EXPECT_EQ(cat.message(v), "Unknown net::error") << v;

  const std::error_code port = net::error::invalid_port_value;
  EXPECT_EQ(&port.category(), &cat);
  EXPECT_EQ(port, std::errc::result_out_of_range);
  EXPECT_EQ(std::error_code{net::error::netmask_out_of_range}, std::errc::result_out_of_range);
  EXPECT_EQ(port, std::error_code{net::error::invalid_port_value});

  const std::error_code host = net::error::invalid_host_value;
  EXPECT_EQ(host.default_error_condition(), std::error_condition(5, cat));
  EXPECT_NE(host, std::errc::invalid_argument);
  EXPECT_NE(host, std::errc::result_out_of_range);
  EXPECT_NE(host, port);
}
