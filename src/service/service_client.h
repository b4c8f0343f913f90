#pragma once

#include "net/http_session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr const char* DEFAULT_SERVER_URL = "https://api.quorvane.app";

// The service server's base URL: QUORVANE_SERVER_URL taken unchanged when set (even empty),
// else the built-in HTTPS default.
std::string settle_server_url(const std::optional<std::string>& env_value);

// Longest notice text shown, in characters; a longer one is cut and ends with "…".
inline constexpr std::size_t NOTICE_MESSAGE_LIMIT = 500;

// The text a notice shows in its toast and banner: its "message", empty when missing or null;
// a value other than text shows as its JSON. Control characters (C0, C1) and bidirectional
// embeddings, overrides and isolates are taken out (tabs and line breaks become spaces), and
// the text is cut at NOTICE_MESSAGE_LIMIT characters.
std::string notice_message(const nlohmann::ordered_json& notice);

// The notice in the body of a 200 answer of "/notice": the object under "data", nothing when
// "data" is absent, null, false, zero or empty. Throws when the body is not a JSON object or
// "data" is a value of another kind.
std::optional<nlohmann::ordered_json> parse_notice_answer(std::string_view body);

// The id of a notice as the polls compare it: nothing when the "id" member is missing or null.
std::optional<nlohmann::ordered_json> notice_id(const nlohmann::ordered_json& notice);

// Ids are compared as JSON values, so 7 and "7" differ; object members compare regardless of
// their order. Two absent ids are the same.
bool same_notice_id(const std::optional<nlohmann::ordered_json>& a,
                    const std::optional<nlohmann::ordered_json>& b);

// The client of the service server (notices, version check).
class ServiceClient {
 public:
  static constexpr std::chrono::milliseconds NOTICE_TIMEOUT{10000};
  // For a whole notice request: an answer that drips without end would hold the poll.
  static constexpr std::chrono::milliseconds NOTICE_REQUEST_LIMIT{30000};

  // `net` gives the extra CA bundle to trust; the server's address is `server_url` alone.
  explicit ServiceClient(std::string server_url, const NetSettings& net = net_settings());

  // The server's current notice (the object under "data" of GET server_url + "/notice") when
  // its "id" differs from the one handed on last time; nothing otherwise. A missing or null id
  // counts as absent, and absent equals the absent id of a fresh client. A status other than
  // 200 gives nothing silently; failures give nothing and a DEBUG line, and count as failures
  // of the caller's attempt (FailureScope). Never throws.
  // One caller at a time: the notice polls never overlap.
  std::optional<nlohmann::ordered_json> fetch_notice();

  // The id of the last notice handed on; nothing before the first one or when it had no id.
  const std::optional<nlohmann::ordered_json>& last_notice_id() const { return last_notice_id_; }

  const std::string server_url;

 private:
  HttpSession session_;  // kept for the whole run, so polls reuse the connection
  std::optional<nlohmann::ordered_json> last_notice_id_;
};

}  // namespace quorvane
