#include "service/service_client.h"

#include "base/config.h"
#include "base/failure_log.h"
#include "util/json_nesting.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace quorvane {

std::string settle_server_url(const std::optional<std::string>& env_value) {
  return env_value ? *env_value : std::string(DEFAULT_SERVER_URL);
}

ServiceClient::ServiceClient(std::string server_url, const NetSettings& net)
    : server_url(std::move(server_url)),
      session_(
          SessionOptions{{}, NOTICE_TIMEOUT, net.ca_file, JSON_BODY_LIMIT, NOTICE_REQUEST_LIMIT}) {}

// An id with a value: a missing member and null are both absent.
std::optional<Json> notice_id(const Json& notice) {
  auto it = notice.find("id");
  if (it == notice.end() || it->is_null())
    return std::nullopt;
  return *it;
}

bool same_notice_id(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!a || !b)
    return !a && !b;
  return nlohmann::json(*a) == nlohmann::json(*b);
}

std::optional<Json> parse_notice_answer(std::string_view body) {
  check_json_nesting(body);  // the notice and its id are copied, compared and dumped
  Json answer = Json::parse(body);
  if (!answer.is_object())
    throw std::runtime_error("the answer is not a JSON object");
  auto data = answer.find("data");
  // Absent, null, false, zero and empty all mean "no notice now".
  if (data == answer.end() || !config_conv::truth(*data))
    return std::nullopt;
  if (!data->is_object())
    throw std::runtime_error("\"data\" is not a JSON object");
  return std::move(*data);
}

std::string notice_message(const Json& notice) {
  if (!notice.is_object())
    return {};
  auto it = notice.find("message");
  if (it == notice.end() || it->is_null())
    return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<Json> ServiceClient::fetch_notice() {
  try {
    const HttpResponse r = session_.get(server_url + "/notice");
    if (r.status != 200)
      return std::nullopt;
    std::optional<Json> notice = parse_notice_answer(r.body);
    if (!notice)
      return std::nullopt;
    std::optional<Json> id = notice_id(*notice);
    if (same_notice_id(id, last_notice_id_))
      return std::nullopt;
    last_notice_id_ = std::move(id);
    return notice;
  } catch (const std::exception& e) {
    note_failure(e.what());  // the record carries no trace either way
    spdlog::debug("Notice: fetch failed: {}", e.what());
  }
  return std::nullopt;
}

}  // namespace quorvane
