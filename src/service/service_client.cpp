#include "service/service_client.h"

namespace quorvane {

std::string settle_server_url(const std::optional<std::string>& env_value) {
  return env_value ? *env_value : std::string(DEFAULT_SERVER_URL);
}

}  // namespace quorvane
