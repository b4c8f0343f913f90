#pragma once

#include <optional>
#include <string>

namespace quorvane {

inline constexpr const char* DEFAULT_SERVER_URL = "https://api.quorvane.app";

// The service server's base URL: QUORVANE_SERVER_URL taken unchanged when set (even empty),
// else the built-in HTTPS default.
std::string settle_server_url(const std::optional<std::string>& env_value);

// The client of the service server (notices, version check).
class ServiceClient {
 public:
  explicit ServiceClient(std::string server_url) : server_url(std::move(server_url)) {}
  const std::string server_url;
};

}  // namespace quorvane
